// The commands every shell has of its own: help, ? and exit.
#include <stdio.h>

#include "cli/shell/cli_shell_i.h"
#include "cli/shell/cli_shell_line.h"

#ifndef TESSARIN_CLI_DOCS_LINK
// Gives a shell its own registry holding help, ? and exit, with the shell itself as their context.
// The help command walks all registries of the shell and prints one joint listing; exit marks the
// line editor and then stops the event loop.
#define TESSARIN_CLI_DOCS_LINK "[insert docs link here]"
#endif

namespace {

constexpr size_t kNamesPerRow = 3;

void list_registry(CliRegistry* registry, size_t* listed) {
    cli_registry_lock(registry);
    cli_registry_get_commands(registry)->for_each([listed](NimoString* name, CliRegistryCommand&) {
        printf("%-30s", nimo_string_get_cstr(name));
        // The count runs on from one registry to the next: after two names from the first, the
        // first name of the second completes the row.
        if(++*listed % kNamesPerRow == 0) printf("\r\n");
    });
    cli_registry_unlock(registry);
}

void help(PipeSide*, NimoString*, void* context) {
    auto* shell = static_cast<CliShell*>(context);
    printf("Available commands:\r\n\033[32m");
    size_t listed = 0;
    // cli_registry_lock checks for null, so every slot must be filled before help runs.
    for(CliRegistry* registry : shell->registries) list_registry(registry, &listed);
    printf("\033[0m\r\nFind out more: %s", TESSARIN_CLI_DOCS_LINK);
}

void exit_shell(PipeSide*, NimoString*, void* context) {
    auto* shell = static_cast<CliShell*>(context);
    cli_shell_line_set_about_to_exit(shell->line);
    nimo_event_loop_stop(shell->event_loop);
}

constexpr auto kFlags = static_cast<CliCommandFlag>(CliCommandFlagParallelSafe | CliCommandFlagUseShellThread);

}  // namespace

extern "C" void cli_shell_builtins_register(CliShell* shell) {
    CliRegistry* registry = cli_registry_alloc();
    cli_registry_add_command(registry, "help", kFlags, help, shell);
    cli_registry_add_command(registry, "?", kFlags, help, shell);
    cli_registry_add_command(registry, "exit", kFlags, exit_shell, shell);
    // The slot is overwritten without freeing what it held.
    shell->registries[CliShellRegistryIdBuiltinCommands] = registry;
}
