// The processor as a power-on leaves it, and the state every part of the model shares.
#include <sys/prctl.h>

#include "core_state.h"

namespace sim::cpu {

namespace core_state {

Core core;
std::mutex lock;
std::condition_variable wake;
std::atomic<uint64_t> wake_calls{0};
std::atomic<bool> any_pending{false};
std::atomic<uint64_t> next_deadline_ns{UINT64_MAX};
std::atomic<uint64_t> virtual_ns{0};
std::atomic<bool> is_halted{false};
std::atomic<bool> reset_requested{false};
thread_local uint64_t action_due_ns = UINT64_MAX;

bool deliverable_pending() {
    return (core.pending & core.enabled).any();
}

bool woken() {
    return deliverable_pending() || reset_requested.load();
}

void notify_wake() {
    wake_calls.fetch_add(1);
    wake.notify_all();
}

}  // namespace core_state

using namespace core_state;

void reset(const Options& options) {
    std::lock_guard guard(lock);
    core.options = options;
    core.handlers.fill(nullptr);
    core.priorities.fill(0);
    core.enabled.reset();
    for(unsigned n = 1; n < kIrqBase; n++) core.enabled.set(n);
    core.pending.reset();
    core.systick_backlog = 0;
    core.active.clear();
    core.primask = false;
    core.basepri = 0;
    core.systick_period_ns = 0;
    core.next_systick_ns = UINT64_MAX;
    core.deadlines.clear();
    core.external_sources = false;
    core.boot = std::chrono::steady_clock::now();
    refresh_deadline_hint();
    any_pending.store(false);
    virtual_ns.store(0);
    action_due_ns = UINT64_MAX;  // a halt inside an action never came back to clear it
    is_halted.store(false);
    // In real time the idle wait ends when a model's next event is due; the
    // host's default timer slack would let it oversleep by up to 50 µs, and
    // the link's line would stand idle that long after each frame.
    if(options.time == TimeMode::Real) prctl(PR_SET_TIMERSLACK, 1UL);
    catch_host_faults();
}

const Options& options() {
    return core.options;
}

}  // namespace sim::cpu
