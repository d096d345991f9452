// Event loop timers: requests queued by the owner, applied by the run loop, and
// the ordered list of armed timers from which the loop takes its sleep time.
#include "event_loop_i.h"

#include <stdlib.h>

#include "nimo/core/check.h"
#include "nimo/core/critical.h"
#include "nimo/core/kernel.h"

namespace {

uint32_t elapsed(const NimoEventLoopTimer* timer, uint32_t now) {
    // Unsigned difference: a wrapped tick counter still gives the right span.
    return now - timer->start_time;
}

uint32_t remaining(const NimoEventLoopTimer* timer, uint32_t now) {
    uint32_t spent = elapsed(timer, now);
    return timer->interval > spent ? timer->interval - spent : 0;
}

void check_timer(const NimoEventLoopTimer* timer) {
    nimo_check(timer);
    nimo_event_loop_check_owner(timer->owner);
}

// Behind every timer due no later, so that equal deadlines fire in arming order.
void schedule(NimoEventLoop* loop, NimoEventLoopTimer* timer) {
    uint32_t now = nimo_get_tick();
    uint32_t due = remaining(timer, now);
    nimo::CriticalSection guard;
    NimoEventLoopTimer* before = loop->timer_list.back();
    while(before != nullptr && remaining(before, now) > due) before = NimoEventLoopTimerList::prev(before);
    loop->timer_list.insert_after(before, timer);
}

// A timer holds only its latest request; a freed timer takes no more.
void queue_request(NimoEventLoopTimer* timer, NimoEventLoopTimerRequest request) {
    NimoEventLoop* loop = timer->owner;
    if(timer->request != NimoEventLoopTimerRequestNone) {
        nimo_check(timer->request != NimoEventLoopTimerRequestFree);
        loop->timer_queue.remove(timer);
    }
    timer->request = request;
    loop->timer_queue.push_back(timer);
    nimo_event_loop_notify(loop, NimoEventLoopFlagTimer);
}

void apply_request(NimoEventLoop* loop, NimoEventLoopTimer* timer) {
    if(timer->active) loop->timer_list.remove(timer);
    switch(timer->request) {
    case NimoEventLoopTimerRequestStart:
        timer->active = true;
        timer->interval = timer->next_interval;
        timer->start_time = nimo_get_tick();
        timer->request = NimoEventLoopTimerRequestNone;
        schedule(loop, timer);
        break;
    case NimoEventLoopTimerRequestStop:
        timer->active = false;
        timer->request = NimoEventLoopTimerRequestNone;
        break;
    case NimoEventLoopTimerRequestFree:
        free(timer);
        break;
    default:
        nimo_crash(NIMO_CRASH_CODE_FATAL);
    }
}

// Missed periods are skipped, not made up: the new period is the one in which `now` falls.
void advance_period(NimoEventLoopTimer* timer, uint32_t now) {
    if(timer->interval == 0) {
        timer->start_time = now;
        return;
    }
    uint32_t spent = elapsed(timer, now);
    timer->start_time += spent - spent % timer->interval;
}

}  // namespace

uint32_t nimo_event_loop_timer_get_wait_time(NimoEventLoop* loop) {
    NimoEventLoopTimer* front = loop->timer_list.front();
    return front != nullptr ? remaining(front, nimo_get_tick()) : NimoWaitForever;
}

void nimo_event_loop_timer_apply_queue(NimoEventLoop* loop) {
    while(NimoEventLoopTimer* timer = loop->timer_queue.pop_front()) apply_request(loop, timer);
}

bool nimo_event_loop_timer_process_expired(NimoEventLoop* loop) {
    NimoEventLoopTimer* timer = loop->timer_list.front();
    uint32_t now = nimo_get_tick();
    if(timer == nullptr || elapsed(timer, now) < timer->interval) return false;
    // The owner changed it after it fell due: the queued request takes it out,
    // or arms it again, before it could fire.
    if(timer->request != NimoEventLoopTimerRequestNone) return false;
    loop->timer_list.remove(timer);
    if(timer->periodic) {
        advance_period(timer, now);
        schedule(loop, timer);
    } else {
        timer->active = false;
    }
    // Called last: the callback may stop, restart or free the timer.
    timer->callback(timer->context);
    return true;
}

extern "C" {

NimoEventLoopTimer* nimo_event_loop_timer_alloc(NimoEventLoop* loop, NimoEventLoopTimerCallback callback,
                                                NimoEventLoopTimerType type, void* context) {
    nimo_event_loop_check_owner(loop);
    nimo_check(callback);
    nimo_check(type == NimoEventLoopTimerTypeOnce || type == NimoEventLoopTimerTypePeriodic);
    auto* timer = static_cast<NimoEventLoopTimer*>(calloc(1, sizeof(NimoEventLoopTimer)));
    timer->owner = loop;
    timer->callback = callback;
    timer->context = context;
    timer->periodic = type == NimoEventLoopTimerTypePeriodic;
    return timer;
}

void nimo_event_loop_timer_free(NimoEventLoopTimer* timer) {
    check_timer(timer);
    queue_request(timer, NimoEventLoopTimerRequestFree);
}

void nimo_event_loop_timer_start(NimoEventLoopTimer* timer, uint32_t interval) {
    check_timer(timer);
    timer->next_interval = interval;
    queue_request(timer, NimoEventLoopTimerRequestStart);
}

void nimo_event_loop_timer_stop(NimoEventLoopTimer* timer) {
    check_timer(timer);
    queue_request(timer, NimoEventLoopTimerRequestStop);
}

bool nimo_event_loop_timer_is_running(NimoEventLoopTimer* timer) {
    check_timer(timer);
    return timer->active;
}

}  // extern "C"
