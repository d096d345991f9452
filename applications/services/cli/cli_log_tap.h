// A log handler that never makes a logging thread wait: it copies the log into
// a bounded buffer that one reader drains, and drops what does not fit.
// Dropping goes by whole lines where it can, and the next line that fits is
// preceded by "[N bytes dropped]".
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "nimo/core/common.h"

typedef struct CliLogTap CliLogTap;

CliLogTap* cli_log_tap_alloc(size_t capacity);
// The tap must be detached.
void cli_log_tap_free(CliLogTap* tap);
void cli_log_tap_attach(CliLogTap* tap);
// Once it returns, no logging thread is inside the tap any more.
void cli_log_tap_detach(CliLogTap* tap);
// Waits up to `timeout` for log bytes; returns how many were copied.
size_t cli_log_tap_read(CliLogTap* tap, void* data, size_t size, NimoWait timeout);
