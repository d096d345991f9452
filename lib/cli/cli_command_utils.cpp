// Helpers for commands: stopping long runs and reporting usage errors.
#include <stdio.h>

#include "cli/cli.h"
#include "nimo/core/check.h"
#include "nimo/core/thread.h"

namespace {

constexpr char kEtx = 0x03;

}  // namespace

extern "C" {

bool cli_is_pipe_broken_or_is_etx_next_char(PipeSide* side) {
    if(pipe_state(side) == PipeStateBroken) return true;
    if(pipe_bytes_available(side) == 0) return false;
    char c = 0;
    return nimo_thread_stdin_read(&c, 1, 0) == 1 && c == kEtx;
}

void cli_print_usage(const char* cmd, const char* usage, const char* arg) {
    nimo_check(cmd);
    nimo_check(usage);
    nimo_check(arg);
    printf("%s: illegal option -- %s\r\nusage: %s %s", cmd, arg, cmd, usage);
}

}  // extern "C"
