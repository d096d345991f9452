/*
 * Tests before counting, so a broken pipe shows without waiting keys.
 */
#include "applications/services/cli/cli_commands_i.h"
#include "cli/cli.h"

bool cli_commands_stop_requested(PipeSide* pipe) {
    do {
        if(cli_is_pipe_broken_or_is_etx_next_char(pipe)) return true;
    } while(pipe_bytes_available(pipe) > 0);
    return false;
}
