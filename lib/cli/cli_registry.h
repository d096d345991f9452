// The command registry: a locked dictionary from command name to command record.
#pragma once

#include <stddef.h>

#include "cli/cli.h"
#include "nimo/core/string.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    void* context;
    CliCommandExecuteCallback execute_callback;
    CliCommandFlag flags;
    size_t stack_depth;  // bytes of the command thread's stack
} CliRegistryCommand;

typedef struct CliRegistry CliRegistry;

CliRegistry* cli_registry_alloc(void);
void cli_registry_free(CliRegistry* registry);
// A name may hold no space; an entry of the same name is replaced.
void cli_registry_add_command(CliRegistry* registry, const char* name, CliCommandFlag flags,
                              CliCommandExecuteCallback callback, void* context);
void cli_registry_add_command_ex(CliRegistry* registry, const char* name, CliCommandFlag flags,
                                 CliCommandExecuteCallback callback, void* context, size_t stack_size);
// Copies the whole record out, so it stays valid if the entry is replaced.
bool cli_registry_get_command(CliRegistry* registry, const NimoString* name, CliRegistryCommand* result);
void cli_registry_lock(CliRegistry* registry);
void cli_registry_unlock(CliRegistry* registry);

#ifdef __cplusplus
}

#include "containers/dict.h"

struct CliRegistryNameHash {
    uint32_t operator()(const NimoString* name) const { return static_cast<uint32_t>(nimo_string_hash(name)); }
};
struct CliRegistryNameEqual {
    bool operator()(const NimoString* a, const NimoString* b) const { return nimo_string_equal(a, b); }
};
using CliRegistryCommands = nimo::Dict<NimoString*, CliRegistryCommand, CliRegistryNameHash, CliRegistryNameEqual>;

// For iteration between cli_registry_lock and cli_registry_unlock.
CliRegistryCommands* cli_registry_get_commands(CliRegistry* registry);
#endif
