// The event loop's built-in periodic hook. It runs only in loop iterations in
// which no timer fired, so it suits housekeeping that may slip a little.
#pragma once

#include <stdint.h>

#include "nimo/core/event_loop.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*NimoEventLoopTickCallback)(void* context);

// Owner thread only. Calls `callback` every `interval` ticks (non-zero), counted
// from now; a null callback removes the hook.
void nimo_event_loop_tick_set(NimoEventLoop* loop, uint32_t interval, NimoEventLoopTickCallback callback,
                              void* context);

#ifdef __cplusplus
}
#endif
