// The command registry. Its mutex is recursive so that a holder of
// cli_registry_lock may call the locked operations while iterating.
#include "cli/cli_registry.h"

#include "nimo/core/check.h"
#include "nimo/core/mutex.h"

// Maps command names to records and hands out copies of the records under one mutex. The keys are
// strings the registry owns: cli_registry_add_command_ex allocates one for a new name and
// cli_registry_free releases them, while callback contexts stay with the caller. Adding and
// looking up take the lock themselves. A caller that iterates must hold cli_registry_lock around
// its use of cli_registry_get_commands, which takes no lock.
struct CliRegistry {
    CliRegistryCommands commands;
    NimoMutex* mutex;
};

namespace {

constexpr size_t kDefaultStackSize = 4096;

}  // namespace

extern "C" {

CliRegistry* cli_registry_alloc(void) {
    auto* registry = new CliRegistry{};
    registry->mutex = nimo_mutex_alloc(NimoMutexTypeRecursive);
    return registry;
}

void cli_registry_free(CliRegistry* registry) {
    nimo_check(registry);
    // Acquiring and releasing waits until a current holder is done, and leaves the mutex unheld
    // when it is freed. No thread may start using the registry from here on.
    nimo_check(nimo_mutex_acquire(registry->mutex, NimoWaitForever) == NimoStatusOk);
    nimo_check(nimo_mutex_release(registry->mutex) == NimoStatusOk);
    nimo_mutex_free(registry->mutex);
    registry->commands.for_each([](NimoString* name, CliRegistryCommand&) { nimo_string_free(name); });
    delete registry;
}

void cli_registry_add_command(CliRegistry* registry, const char* name, CliCommandFlag flags,
                              CliCommandExecuteCallback callback, void* context) {
    cli_registry_add_command_ex(registry, name, flags, callback, context, kDefaultStackSize);
}

void cli_registry_add_command_ex(CliRegistry* registry, const char* name, CliCommandFlag flags,
                                 CliCommandExecuteCallback callback, void* context, size_t stack_size) {
    nimo_check(registry);
    nimo_check(name);
    nimo_check(callback);
    // Either flag may be set alone, but not both.
    nimo_check(!((flags & CliCommandFlagUseShellThread) && (flags & CliCommandFlagDontAttachStdio)));
    NimoString* key = nimo_string_alloc_set_str(name);
    nimo_check(nimo_string_search_char(key, ' ', 0) == NIMO_STRING_FAILURE);
    CliRegistryCommand record = {context, callback, flags, stack_size};
    nimo::MutexLock lock(registry->mutex);
    // The dictionary compares names by their text. On a match the old key string stays in place
    // and only the record changes, so the new key must be freed; otherwise the dictionary takes it
    // over.
    if(CliRegistryCommand* existing = registry->commands.find(key)) {
        *existing = record;
        nimo_string_free(key);
    } else {
        registry->commands.set(key, record);
    }
}

bool cli_registry_get_command(CliRegistry* registry, const NimoString* name, CliRegistryCommand* result) {
    nimo_check(registry);
    nimo::MutexLock lock(registry->mutex);
    // The cast only satisfies the dictionary's key type; hashing and comparing take const
    // pointers.
    const CliRegistryCommand* found = registry->commands.find(const_cast<NimoString*>(name));
    if(found == nullptr) return false;
    *result = *found;
    return true;
}

// Each call needs its own cli_registry_unlock from the same thread, nested calls included.
void cli_registry_lock(CliRegistry* registry) {
    nimo_check(registry);
    nimo_check(nimo_mutex_acquire(registry->mutex, NimoWaitForever) == NimoStatusOk);
}

void cli_registry_unlock(CliRegistry* registry) {
    nimo_check(registry);
    nimo_check(nimo_mutex_release(registry->mutex) == NimoStatusOk);
}

}  // extern "C"

CliRegistryCommands* cli_registry_get_commands(CliRegistry* registry) {
    nimo_check(registry);
    return &registry->commands;
}
