// An interactive command interpreter bound to one side of a pipe, in a thread
// of its own, speaking ANSI/VT100 to the terminal at the far side.
#pragma once

#include "cli/cli_registry.h"
#include "containers/pipe.h"
#include "nimo/core/string.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*CliShellMotd)(void* context);

// Carried for shells that run commands from storage; no shell here uses it.
typedef struct {
    const char* search_directory;
    const char* fal_prefix;
    const char* appid;
} CliCommandExternalConfig;

typedef struct CliShell CliShell;

// Nothing but the thread and the request queue exists until the shell starts.
CliShell* cli_shell_alloc(CliShellMotd motd, void* context, PipeSide* pipe, CliRegistry* registry,
                          const CliCommandExternalConfig* ext_config);
// Frees the shell; it must have been joined if it was started.
void cli_shell_free(CliShell* shell);
// Both only before the shell starts; the prompt text is kept by pointer.
void cli_shell_set_prompt(CliShell* shell, const char* prompt);
void cli_shell_free_pipe_on_exit(CliShell* shell);
void cli_shell_start(CliShell* shell);
void cli_shell_join(CliShell* shell);
// Prints `text` above the input line; from any thread but the shell's own,
// while the shell runs. Blocks until printed.
void cli_shell_notification_print(CliShell* shell, NimoString* text);

#ifdef __cplusplus
}
#endif
