// The event loop's periodic hook: one fixed-rate callback kept beside the timers.
#include "event_loop_i.h"

#include "nimo/core/check.h"
#include "nimo/core/kernel.h"

void nimo_event_loop_tick_init(NimoEventLoop* loop) {
    if(loop->tick.callback != nullptr) loop->tick.prev_time = nimo_get_tick();
}

uint32_t nimo_event_loop_tick_get_wait_time(NimoEventLoop* loop) {
    const NimoEventLoopTick& tick = loop->tick;
    if(tick.callback == nullptr) return NimoWaitForever;
    uint32_t spent = nimo_get_tick() - tick.prev_time;
    return tick.interval > spent ? tick.interval - spent : 0;
}

void nimo_event_loop_tick_process(NimoEventLoop* loop) {
    NimoEventLoopTick& tick = loop->tick;
    if(tick.callback == nullptr || nimo_get_tick() - tick.prev_time < tick.interval) return;
    // One period at a time: a late loop catches up over the following iterations.
    tick.prev_time += tick.interval;
    tick.callback(tick.callback_context);
}

extern "C" {

void nimo_event_loop_tick_set(NimoEventLoop* loop, uint32_t interval, NimoEventLoopTickCallback callback,
                              void* context) {
    nimo_event_loop_check_owner(loop);
    nimo_check(callback == nullptr || interval != 0);
    loop->tick = NimoEventLoopTick{interval, nimo_get_tick(), callback, context};
}

}  // extern "C"
