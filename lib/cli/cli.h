// What commands and shells share: command flags, the command callback, and the
// helpers for long-running commands and usage errors.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "containers/pipe.h"
#include "nimo/core/string.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    CliCommandFlagDefault = 0,
    CliCommandFlagParallelSafe = 1 << 0,
    CliCommandFlagInsomniaSafe = 1 << 1,
    // The command's thread does not get the pipe as standard input and output.
    CliCommandFlagDontAttachStdio = 1 << 2,
    // The command runs inside the shell's own thread.
    CliCommandFlagUseShellThread = 1 << 3,
    CliCommandFlagExternal = 1 << 4,
} CliCommandFlag;

// `pipe` is the shell's side, leading to the user; `args` the text after the name.
typedef void (*CliCommandExecuteCallback)(PipeSide* pipe, NimoString* args, void* context);

// True when the pipe is broken or the next waiting byte is Ctrl+C; any other
// waiting byte is consumed and dropped. Never waits.
bool cli_is_pipe_broken_or_is_etx_next_char(PipeSide* side);

void cli_print_usage(const char* cmd, const char* usage, const char* arg);

#ifdef __cplusplus
}
#endif
