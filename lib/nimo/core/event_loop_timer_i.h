// Timer internals shared with the event loop's run loop.
#pragma once

#include "event_loop_list_i.h"
#include "nimo/core/event_loop_timer.h"

typedef enum : uint8_t {
    NimoEventLoopTimerRequestNone = 0,
    NimoEventLoopTimerRequestStart = 1,
    NimoEventLoopTimerRequestStop = 2,
    NimoEventLoopTimerRequestFree = 3,
} NimoEventLoopTimerRequest;

struct NimoEventLoopTimer {
    NimoEventLoop* owner;
    NimoEventLoopTimerCallback callback;
    void* context;
    uint32_t interval;
    uint32_t start_time;
    uint32_t next_interval;
    nimo::ListLink<NimoEventLoopTimer> list_link;
    nimo::ListLink<NimoEventLoopTimer> queue_link;
    NimoEventLoopTimerRequest request;
    bool active;
    bool periodic;
};

// Armed timers, soonest first.
using NimoEventLoopTimerList = nimo::IntrusiveList<NimoEventLoopTimer, &NimoEventLoopTimer::list_link>;
// Timers with a pending request, in request order.
using NimoEventLoopTimerQueue = nimo::IntrusiveList<NimoEventLoopTimer, &NimoEventLoopTimer::queue_link>;

// How long the loop may sleep before the nearest timer is due.
uint32_t nimo_event_loop_timer_get_wait_time(NimoEventLoop* loop);
// Applies every queued request, oldest first.
void nimo_event_loop_timer_apply_queue(NimoEventLoop* loop);
// Fires the front timer if it is due; true when a callback ran.
bool nimo_event_loop_timer_process_expired(NimoEventLoop* loop);
