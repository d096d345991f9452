// Tick internals shared with the event loop's run loop.
#pragma once

#include "nimo/core/event_loop_tick.h"

typedef struct {
    uint32_t interval;
    uint32_t prev_time;
    NimoEventLoopTickCallback callback;
    void* callback_context;
} NimoEventLoopTick;

// Starts counting the tick period from now, at the start of a run.
void nimo_event_loop_tick_init(NimoEventLoop* loop);
uint32_t nimo_event_loop_tick_get_wait_time(NimoEventLoop* loop);
// Calls the hook once if its period has passed.
void nimo_event_loop_tick_process(NimoEventLoop* loop);
