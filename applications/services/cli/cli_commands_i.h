// What the general-purpose commands share.
#pragma once

#include "containers/pipe.h"

// Whether the user asked a long-running command to stop: the pipe is broken,
// or Ctrl+C is among the keys waiting. Every waiting key is consumed, so that
// keys typed ahead do not delay a Ctrl+C behind them. Never waits.
bool cli_commands_stop_requested(PipeSide* pipe);
