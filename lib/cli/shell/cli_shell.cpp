// Life cycle of a shell object, as its owner sees it.
#include <stdlib.h>

#include "cli/shell/cli_shell_i.h"
#include "nimo/core/check.h"

namespace {

// Creates a shell and takes it through its life in order: allocate, configure, start, join, free.
// cli_shell_alloc only prepares the thread and the request queue, and cli_shell_start sets the
// thread running. The setters and cli_shell_free insist on a stopped thread, so they cannot pull
// fields from under a running shell.
constexpr uint32_t kShellStackSize = 4096;

void check_stopped(CliShell* shell) {
    nimo_check(shell);
    nimo_check(nimo_thread_get_state(shell->thread) == NimoThreadStateStopped);
}

}  // namespace

extern "C" {

CliShell* cli_shell_alloc(CliShellMotd motd, void* context, PipeSide* pipe, CliRegistry* registry,
                          const CliCommandExternalConfig* ext_config) {
    nimo_check(motd);
    nimo_check(pipe);
    nimo_check(registry);
    // Zeroed memory leaves the prompt null, free_pipe_on_exit false and the slot for built-in
    // commands empty until cli_shell_builtins_register fills it.
    auto* shell = static_cast<CliShell*>(calloc(1, sizeof(CliShell)));
    shell->motd = motd;
    shell->callback_context = context;
    shell->pipe = pipe;
    shell->registries[CliShellRegistryIdGlobal] = registry;
    shell->ext_config = ext_config;
    shell->api_queue = nimo_message_queue_alloc(CLI_SHELL_API_QUEUE_SIZE, sizeof(CliShellApiRequest));
    shell->thread = nimo_thread_alloc_ex("CliShell", kShellStackSize, cli_shell_thread, shell);
    return shell;
}

void cli_shell_free(CliShell* shell) {
    check_stopped(shell);
    // The registry and the pipe given to cli_shell_alloc are not released here.
    nimo_message_queue_free(shell->api_queue);
    nimo_thread_free(shell->thread);
    free(shell);
}

void cli_shell_set_prompt(CliShell* shell, const char* prompt) {
    check_stopped(shell);
    shell->prompt = prompt;
}

void cli_shell_free_pipe_on_exit(CliShell* shell) {
    check_stopped(shell);
    shell->free_pipe_on_exit = true;
}

void cli_shell_start(CliShell* shell) {
    nimo_check(shell);
    nimo_thread_start(shell->thread);
}

void cli_shell_join(CliShell* shell) {
    nimo_check(shell);
    nimo_thread_join(shell->thread);
}

}  // extern "C"
