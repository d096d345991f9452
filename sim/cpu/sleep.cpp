// The idle core's wait for interrupt: in virtual time a jump to the next
// thing due, in real time a sleep on the host, or for a short wait a loop
// that yields the host processor to anyone else who needs it.
#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "core_state.h"

namespace sim::cpu {

using namespace core_state;

namespace {

// A host wakes a sleeping thread tens of µs late, a busy or virtual one
// far later now and then: a wait shorter than this never sleeps, so that
// the line's next character or the µDMA's next refill is on time.
constexpr uint64_t kShortWaitNs = 100'000;

// Until `next`, or until anything that could wake the core happens after
// wake_calls read `calls`.
void wait_awake(uint64_t next, uint64_t calls) {
    while(horizon_ns() < next && wake_calls.load() == calls) sched_yield();
}

// Sleeps until the next thing due: a model's deadline, the kernel's wake-up or
// (with outside sources) an interrupt raised from a host thread.
void sleep_until_due(uint64_t next_wake_ns) {
    std::unique_lock guard(lock);
    // Read under the lock: a change that comes after it is notified after it.
    uint64_t calls = wake_calls.load();
    uint64_t now = now_ns();
    // Tickless: the periodic tick alone is no reason to leave the idle wait;
    // the ticks that pass meanwhile are taken together when something wakes.
    uint64_t next = std::min(next_wake_ns, next_deadline_ns.load());
    if(!deliverable_pending() && next > now) {
        if(core.options.time == TimeMode::Virtual) {
            if(next != UINT64_MAX) {
                virtual_ns.store(next);
            } else if(core.external_sources) {
                wake.wait(guard, [] { return woken() || next_deadline_ns.load() != UINT64_MAX; });
            } else {
                std::fprintf(stderr, "simulated CPU: every task waits for ever and nothing can wake one\n");
                std::abort();
            }
        } else if(next == UINT64_MAX) {
            wake.wait(guard, [] { return woken() || next_deadline_ns.load() != UINT64_MAX; });
        } else if(next - now < kShortWaitNs) {
            guard.unlock();
            wait_awake(next, calls);
        } else {
            auto until = core.boot + std::chrono::nanoseconds(next);
            wake.wait_until(guard, until, [next] { return woken() || next_deadline_ns.load() < next; });
        }
    }
}

}  // namespace

void core_state::run_models_until(uint64_t end_ns) {
    for(;;) {
        uint64_t next = std::min(next_deadline_ns.load(), end_ns);
        if(next > now_ns()) {
            if(core.options.time == TimeMode::Virtual) {
                virtual_ns.store(next);
            } else {
                std::unique_lock guard(lock);
                wake.wait_until(guard, core.boot + std::chrono::nanoseconds(next),
                                [next] { return next_deadline_ns.load() < next; });
            }
        }
        run_deadlines(now_ns());
        if(now_ns() >= end_ns) return;
    }
}

void set_external_sources(bool present) {
    std::lock_guard guard(lock);
    core.external_sources = present;
}

void wait_for_interrupt(uint64_t next_wake_ns) {
    // Model events that raise no interrupt (a byte the DMA moves) leave the
    // core asleep, as on the chip; otherwise the idle task would run once per
    // simulated event.
    do {
        sleep_until_due(next_wake_ns);
    } while(!step() && now_ns() < next_wake_ns);
}

}  // namespace sim::cpu
