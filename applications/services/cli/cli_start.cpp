/*
 * Fills the command registry before publishing it, so nobody opens a half-filled one.
 */
#include "applications/services/cli/cli_commands.h"
#include "nimo/core/record.h"

extern "C" {

void cli_on_system_start(void) {
    CliRegistry* registry = cli_registry_alloc();
    cli_commands_init(registry);
    nimo_record_create(RECORD_CLI, registry);
}

}  // extern "C"
