// Exceptions of the simulated core: handlers, priorities, enables, pending
// states, masking, and the task step that takes whatever is due.
#include "core_state.h"

namespace sim::cpu {

using namespace core_state;

namespace {

// Lower numbers are more urgent, so this stands below every other level when no exception is
// active.
constexpr uint8_t kThreadModePriority = 0xFF;

// A basepri of 0 masks nothing; otherwise its own level and the less urgent ones are held back:
// 0x40 blocks 0x40 and 0x60 but lets 0x20 through.
bool masked(uint8_t priority) {
    if(core.primask) return true;
    return core.basepri != 0 && priority >= core.basepri;
}

uint8_t running_priority() {
    return core.active.empty() ? kThreadModePriority : core.active.back().second;
}

// Highest-priority pending exception allowed to run now, or kNoException.
uint32_t next_exception() {
    std::lock_guard guard(lock);
    if(core.pending.none()) return kNoException;
    uint32_t best = kNoException;
    uint8_t best_priority = running_priority();
    for(uint32_t n = 1; n < kExceptionCount; n++) {
        if(!core.pending[n] || !core.enabled[n]) continue;
        uint8_t p = core.priorities[n];
        // The test for an empty stack lets even priority 0xFF run in thread mode, where the
        // comparison alone would refuse it.
        bool preempts = core.active.empty() || p < best_priority;
        // The comparison is strict, so of two exceptions with equal priority the lower number
        // wins.
        if(preempts && !masked(p) && (best == kNoException || p < best_priority)) {
            best = n;
            best_priority = p;
        }
    }
    if(best == kSysTick) {
        // Each pass takes one period off before the handler runs, so the rest are those beyond the
        // one being handled. The pending bit goes with the last: a backlog of 3 means three runs
        // unless something consumes it sooner.
        if(--core.systick_backlog == 0) core.pending.reset(kSysTick);
    } else if(best != kNoException) {
        core.pending.reset(best);
    }
    // Masked and disabled exceptions count too, so step() keeps scanning while one of them waits.
    any_pending.store(core.pending.any());
    return best;
}

void run_exception(uint32_t number) {
    // The priority is copied on entry, so set_priority() during the handler does not change the
    // level it runs at.
    core.active.emplace_back(number, core.priorities[number]);
    Handler handler = core.handlers[number];
    if(handler) handler();
    // A context switch hands the processor over inside PendSV; the task that
    // comes back leaves its own PendSV here.
    if(!core.active.empty()) core.active.pop_back();
}

bool anything_due(uint64_t now) {
    return any_pending.load(std::memory_order_relaxed) || reset_requested.load(std::memory_order_relaxed) ||
           now >= core.next_systick_ns || now >= next_deadline_ns.load(std::memory_order_relaxed);
}

}  // namespace

void set_handler(unsigned exception, Handler handler) {
    core.handlers.at(exception) = handler;
}

Handler handler(unsigned exception) {
    return core.handlers.at(exception);
}

void set_priority(unsigned exception, uint8_t priority) {
    // Unimplemented bits are dropped, so priority() may read back less than was set.
    core.priorities.at(exception) = priority & kImplementedPriorityBits;
}

uint8_t priority(unsigned exception) {
    return core.priorities.at(exception);
}

void enable_irq(unsigned irq) {
    std::lock_guard guard(lock);
    core.enabled.set(kIrqBase + irq);
}

void disable_irq(unsigned irq) {
    std::lock_guard guard(lock);
    core.enabled.reset(kIrqBase + irq);
}

bool irq_enabled(unsigned irq) {
    std::lock_guard guard(lock);
    return core.enabled[kIrqBase + irq];
}

void set_pending(unsigned exception) {
    {
        std::lock_guard guard(lock);
        core.pending.set(exception);
        // Other exceptions raised twice before they are taken run once; SysTick counts each
        // request.
        if(exception == kSysTick) core.systick_backlog++;
        any_pending.store(true);
    }
    notify_wake();
}

void clear_pending(unsigned exception) {
    std::lock_guard guard(lock);
    core.pending.reset(exception);
    if(exception == kSysTick) core.systick_backlog = 0;
    any_pending.store(core.pending.any());
}

bool is_pending(unsigned exception) {
    std::lock_guard guard(lock);
    return core.pending[exception];
}

bool can_take(unsigned exception) {
    uint8_t priority = core.priorities.at(exception);
    return !masked(priority) && priority < running_priority();
}

// Goes past the pending, enable and mask checks and runs the handler nested in the caller, as a
// synchronous fault requires.
void core_state::take_now(unsigned exception) {
    run_exception(exception);
}

uint32_t ipsr() {
    return core.active.empty() ? 0 : core.active.back().first;
}

bool primask() {
    return core.primask;
}

void set_primask(bool masked_now) {
    core.primask = masked_now;
    // Whatever the mask held back runs before this returns.
    if(!masked_now) step();
}

uint32_t basepri() {
    return core.basepri;
}

void set_basepri(uint32_t value) {
    uint32_t previous = core.basepri;
    core.basepri = value & kImplementedPriorityBits;
    // Only a loosened mask can release something: 0x40 to 0x80 frees levels 0x40 to 0x7F, while 0
    // to 0x40 tightens it and needs no step.
    if(core.basepri == 0 || (previous != 0 && core.basepri > previous)) step();
}

void return_to_thread_mode() {
    core.active.clear();
}

// A requested reset comes first because it may never return. Deadlines run before the exception
// loop, so an interrupt raised by an action is taken in the same step. The result is false when
// only deadlines ran, which keeps wait_for_interrupt() asleep through them.
bool step() {
    uint64_t now = now_ns();
    if(!anything_due(now)) return false;
    reset_if_requested();
    run_deadlines(now);
    collect_systicks(now);
    bool ran = false;
    // Chosen afresh after each handler, since that handler may have raised, enabled or unmasked
    // another exception.
    for(uint32_t n = next_exception(); n != kNoException; n = next_exception()) {
        run_exception(n);
        ran = true;
    }
    return ran;
}

}  // namespace sim::cpu
