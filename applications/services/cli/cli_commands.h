// The system command line: the start-up hook that publishes the system
// registry, the greeting of the remote command line, and the general-purpose
// commands that the generated command table names.
#pragma once

#include "cli/cli_registry.h"
#include "containers/pipe.h"
#include "nimo/core/string.h"

#define RECORD_CLI "cli"

#ifdef __cplusplus
extern "C" {
#endif

void cli_on_system_start(void);
// The target's own command first, then every row of the command table.
void cli_commands_init(CliRegistry* registry);
void cli_main_motd(void* context);

void cli_command_echo(PipeSide* pipe, NimoString* args, void* context);
void cli_command_uptime(PipeSide* pipe, NimoString* args, void* context);
void cli_command_top(PipeSide* pipe, NimoString* args, void* context);
void cli_command_free(PipeSide* pipe, NimoString* args, void* context);
void cli_command_free_blocks(PipeSide* pipe, NimoString* args, void* context);
void cli_command_log(PipeSide* pipe, NimoString* args, void* context);
void cli_command_device_info(PipeSide* pipe, NimoString* args, void* context);

#ifdef __cplusplus
}
#endif
