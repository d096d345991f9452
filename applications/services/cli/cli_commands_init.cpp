/*
 * Fills a registry with device_info and the rows of the generated table. Each row brings its own
 * flags and stack size, and every command gets a null context.
 */
#include "applications.h"
#include "applications/services/cli/cli_commands.h"

extern "C" {

void cli_commands_init(CliRegistry* registry) {
    cli_registry_add_command(registry, "device_info", CliCommandFlagParallelSafe, cli_command_device_info, nullptr);
    for(size_t i = 0; i < VARDEL_CLI_COMMANDS_COUNT; i++) {
        const VardelInternalCommandApplication& row = VARDEL_CLI_COMMANDS[i];
        cli_registry_add_command_ex(registry, row.name, row.flags, row.callback, nullptr, row.stack_size);
    }
}

}  // extern "C"
