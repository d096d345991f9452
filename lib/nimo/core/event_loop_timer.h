// Timers that fire inside an event loop, in its owner thread. Every change is a
// request that the loop applies between dispatches, so a timer callback may
// start, stop or free any timer, itself included.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "nimo/core/event_loop.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint32_t {
    NimoEventLoopTimerTypeOnce = 0,
    NimoEventLoopTimerTypePeriodic = 1,
} NimoEventLoopTimerType;

typedef void (*NimoEventLoopTimerCallback)(void* context);

typedef struct NimoEventLoopTimer NimoEventLoopTimer;

// All timer calls belong to the loop's owner thread.
NimoEventLoopTimer* nimo_event_loop_timer_alloc(NimoEventLoop* loop, NimoEventLoopTimerCallback callback,
                                                NimoEventLoopTimerType type, void* context);
// The memory goes when the loop applies the request; the timer is unusable from here on.
void nimo_event_loop_timer_free(NimoEventLoopTimer* timer);
// Arms, or re-arms, the timer for `interval` ticks from when the loop applies the request.
void nimo_event_loop_timer_start(NimoEventLoopTimer* timer, uint32_t interval);
void nimo_event_loop_timer_stop(NimoEventLoopTimer* timer);
// Reflects applied requests only.
bool nimo_event_loop_timer_is_running(NimoEventLoopTimer* timer);

#ifdef __cplusplus
}
#endif
