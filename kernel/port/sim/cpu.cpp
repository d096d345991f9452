// The simulated processor core: exception state, time and the halt.
#include "sim_cpu.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bitset>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include "port_sim.h"

namespace sim::cpu {

namespace {

constexpr uint8_t kImplementedPriorityBits = 0xFC;  // six priority bits
constexpr uint32_t kNoException = 0;
// Numerically above any priority set_priority() can store (at most 0xFC), so thread mode ranks
// below every exception.
constexpr uint8_t kThreadModePriority = 0xFF;

struct Core {
    Options options;
    std::array<Handler, kExceptionCount> handlers{};
    std::array<uint8_t, kExceptionCount> priorities{};
    std::bitset<kExceptionCount> enabled;
    std::bitset<kExceptionCount> pending;  // guarded by `lock`
    // The pending bit can record one SysTick only; this count keeps the others, and the bit stays
    // set until it reaches 0.
    uint64_t systick_backlog = 0;          // SysTick periods not yet handled
    std::vector<std::pair<uint32_t, uint8_t>> active;  // nested exceptions: number, priority
    bool primask = false;
    uint32_t basepri = 0;
    uint64_t systick_period_ns = 0;
    uint64_t systick_epoch_ns = 0;
    uint64_t next_systick_ns = UINT64_MAX;
    // Sorted by due time; entries with equal times run in the order they were added.
    std::multimap<uint64_t, std::pair<DeadlineId, std::function<void()>>> deadlines;  // guarded by `lock`
    DeadlineId next_deadline_id = 1;
    bool external_sources = false;
    std::chrono::steady_clock::time_point boot = std::chrono::steady_clock::now();
};

Core core;
std::mutex lock;
std::condition_variable wake;
// This flag and next_deadline_ns mirror state kept under `lock`, so that step() can find out
// without locking that nothing is due. Code that changes `pending` or `deadlines` must refresh
// them before it releases the lock.
std::atomic<bool> any_pending{false};
std::atomic<uint64_t> next_deadline_ns{UINT64_MAX};
std::atomic<uint64_t> virtual_ns{0};
std::atomic<bool> is_halted{false};
std::atomic<bool> reset_requested{false};
void (*reset_handler)() = nullptr;

void reset_if_requested() {
    // The exchange consumes the request even when no handler is installed. With a handler,
    // port_sim::reset() does not return.
    if(reset_requested.exchange(false) && reset_handler) port_sim::reset(reset_handler);
}

// An interrupt that can be taken; a pending but disabled one does not wake the core.
bool deliverable_pending() {
    return (core.pending & core.enabled).any();
}

bool woken() {
    return deliverable_pending() || reset_requested.load();
}

void refresh_deadline_hint() {
    next_deadline_ns.store(core.deadlines.empty() ? UINT64_MAX : core.deadlines.begin()->first);
}

bool masked(uint8_t priority) {
    if(core.primask) return true;
    // Lower numbers are more urgent. A basepri of 0x50 holds back 0x50 and above and lets 0x4C
    // through; 0 masks nothing.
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
        bool preempts = core.active.empty() || p < best_priority;
        if(preempts && !masked(p) && (best == kNoException || p < best_priority)) {
            best = n;
            best_priority = p;
        }
    }
    if(best == kSysTick) {
        // One run uses up one period, so three missed periods give three handler runs unless
        // systick_consume() takes some of them first.
        if(--core.systick_backlog == 0) core.pending.reset(kSysTick);
    } else if(best != kNoException) {
        core.pending.reset(best);
    }
    any_pending.store(core.pending.any());
    return best;
}

void collect_systicks(uint64_t now) {
    if(core.systick_period_ns == 0 || now < core.next_systick_ns) return;
    // Counts every period boundary passed. With a period of 1,000,000, the next tick at 5,000,000
    // and now at 7,200,000, due is 2 + 1 = 3 and the next tick moves to 8,000,000, so the rhythm
    // does not drift.
    uint64_t due = (now - core.next_systick_ns) / core.systick_period_ns + 1;
    core.next_systick_ns += due * core.systick_period_ns;
    std::lock_guard guard(lock);
    core.systick_backlog += due;
    core.pending.set(kSysTick);
    any_pending.store(true);
}

void run_deadlines(uint64_t now) {
    while(next_deadline_ns.load() <= now) {
        std::function<void()> action;
        {
            std::lock_guard guard(lock);
            auto first = core.deadlines.begin();
            action = std::move(first->second.second);
            core.deadlines.erase(first);
            refresh_deadline_hint();
        }
        // Runs with the lock released, since an action may call at(), cancel() or set_pending(),
        // which take it. A deadline it adds at or before `now` runs in this same loop.
        action();
    }
}

void run_exception(uint32_t number) {
    core.active.emplace_back(number, core.priorities[number]);
    Handler handler = core.handlers[number];
    if(handler) handler();
    // A context switch hands the processor over inside PendSV; the task that
    // comes back leaves its own PendSV here.
    if(!core.active.empty()) core.active.pop_back();
}

bool anything_due(uint64_t now) {
    return any_pending.load(std::memory_order_relaxed) || reset_requested.load(std::memory_order_relaxed) || now >= core.next_systick_ns ||
           now >= next_deadline_ns.load(std::memory_order_relaxed);
}

}  // namespace

void reset(const Options& options) {
    std::lock_guard guard(lock);
    core.options = options;
    core.handlers.fill(nullptr);
    core.priorities.fill(0);
    core.enabled.reset();
    // System exceptions have no enable call here, so they start enabled; interrupts from kIrqBase
    // up stay off until enable_irq().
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
    is_halted.store(false);
}

const Options& options() {
    return core.options;
}

void set_handler(unsigned exception, Handler handler) {
    core.handlers.at(exception) = handler;
}

Handler handler(unsigned exception) {
    return core.handlers.at(exception);
}

void set_priority(unsigned exception, uint8_t priority) {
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
        // Keeps the backlog nonzero whenever SysTick is pending, which the decrement in
        // next_exception() depends on.
        if(exception == kSysTick) core.systick_backlog++;
        any_pending.store(true);
    }
    wake.notify_all();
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

uint32_t ipsr() {
    return core.active.empty() ? 0 : core.active.back().first;
}

bool primask() {
    return core.primask;
}

void set_primask(bool masked_now) {
    core.primask = masked_now;
    // Whatever was held back runs now, before the caller continues.
    if(!masked_now) step();
}

uint32_t basepri() {
    return core.basepri;
}

void set_basepri(uint32_t value) {
    uint32_t previous = core.basepri;
    core.basepri = value & kImplementedPriorityBits;
    // Steps when nothing is masked any more or the mask was loosened: going from 0x50 to 0x60
    // frees priorities 0x50 to 0x5C. Tightening it can release nothing.
    if(core.basepri == 0 || (previous != 0 && core.basepri > previous)) step();
}

void systick_start(uint64_t period_ns) {
    core.systick_period_ns = period_ns;
    core.systick_epoch_ns = now_ns();
    core.next_systick_ns = period_ns ? core.systick_epoch_ns + period_ns : UINT64_MAX;
}

uint64_t systick_backlog() {
    std::lock_guard guard(lock);
    return core.systick_backlog;
}

void systick_consume(uint64_t periods) {
    std::lock_guard guard(lock);
    // Clamped, so that asking for more periods than are waiting leaves 0 instead of wrapping
    // around.
    core.systick_backlog -= std::min(periods, core.systick_backlog);
    if(core.systick_backlog == 0) core.pending.reset(kSysTick);
    any_pending.store(core.pending.any());
}

uint64_t tick_time_ns(uint64_t tick) {
    // UINT64_MAX stands for no wake-up and passes through unchanged; the sum below would overflow.
    if(tick == UINT64_MAX || core.systick_period_ns == 0) return UINT64_MAX;
    return core.systick_epoch_ns + tick * core.systick_period_ns;
}

uint64_t now_ns() {
    if(core.options.time == TimeMode::Virtual) return virtual_ns.load(std::memory_order_relaxed);
    auto elapsed = std::chrono::steady_clock::now() - core.boot;
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count());
}

uint32_t cycle_count() {
    uint64_t ns = now_ns();
    constexpr uint64_t kCyclesPerUs = kCoreClockHz / 1'000'000;
    // Whole microseconds and the remainder are converted separately, which keeps the product small
    // for long run times without losing the fraction. The result wraps at 32 bits.
    return static_cast<uint32_t>((ns / 1000) * kCyclesPerUs + (ns % 1000) * kCyclesPerUs / 1000);
}

uint32_t read_cycle_counter() {
    // Virtual time stands still while code runs, so a loop polling this counter would never end
    // unless the read itself moved time on by 1 µs.
    if(core.options.time == TimeMode::Virtual) advance_ns(1000);
    return cycle_count();
}

void advance_ns(uint64_t ns) {
    if(core.options.time == TimeMode::Virtual) virtual_ns.fetch_add(ns);
}

DeadlineId at(uint64_t when_ns, std::function<void()> action) {
    DeadlineId id;
    {
        std::lock_guard guard(lock);
        id = core.next_deadline_id++;
        core.deadlines.emplace(when_ns, std::make_pair(id, std::move(action)));
        refresh_deadline_hint();
    }
    // A sleeping core may have chosen a later wake-up time and has to look again.
    wake.notify_all();
    return id;
}

void cancel(DeadlineId id) {
    std::lock_guard guard(lock);
    auto found = std::find_if(core.deadlines.begin(), core.deadlines.end(),
                              [id](const auto& entry) { return entry.second.first == id; });
    // An id that has already run or was cancelled is not found, and nothing happens.
    if(found != core.deadlines.end()) core.deadlines.erase(found);
    refresh_deadline_hint();
}

void set_external_sources(bool present) {
    std::lock_guard guard(lock);
    core.external_sources = present;
}

void return_to_thread_mode() {
    core.active.clear();
}

// Deadlines run before exceptions are picked, so an interrupt raised by a model's action is
// handled in the same call. The result tells whether an exception ran; a deadline alone gives
// false, which keeps wait_for_interrupt() asleep.
bool step() {
    uint64_t now = now_ns();
    if(!anything_due(now)) return false;
    reset_if_requested();
    run_deadlines(now);
    collect_systicks(now);
    bool ran = false;
    for(uint32_t n = next_exception(); n != kNoException; n = next_exception()) {
        run_exception(n);
        ran = true;
    }
    return ran;
}

namespace {

// Sleeps until the next thing due: a model's deadline, the kernel's wake-up or
// (with outside sources) an interrupt raised from a host thread.
void sleep_until_due(uint64_t next_wake_ns) {
    std::unique_lock guard(lock);
    uint64_t now = now_ns();
    // Tickless: the periodic tick alone is no reason to leave the idle wait;
    // the ticks that pass meanwhile are taken together when something wakes.
    uint64_t next = std::min(next_wake_ns, next_deadline_ns.load());
    // Checked under the lock that set_pending() takes, so an interrupt cannot slip in between this
    // test and the wait.
    if(!deliverable_pending() && next > now) {
        if(core.options.time == TimeMode::Virtual) {
            if(next != UINT64_MAX) {
                // Idle time costs no host time: the clock jumps straight to the next event, and
                // never backwards because next > now.
                virtual_ns.store(next);
            } else if(core.external_sources) {
                wake.wait(guard, [] { return woken() || next_deadline_ns.load() != UINT64_MAX; });
            } else {
                std::fprintf(stderr, "simulated CPU: every task waits for ever and nothing can wake one\n");
                std::abort();
            }
        } else if(next == UINT64_MAX) {
            wake.wait(guard, [] { return woken() || next_deadline_ns.load() != UINT64_MAX; });
        } else {
            auto until = core.boot + std::chrono::nanoseconds(next);
            // An earlier deadline added meanwhile also ends the wait; the caller's loop then runs
            // it or sleeps again with the new time.
            wake.wait_until(guard, until, [next] { return woken() || next_deadline_ns.load() < next; });
        }
    }
}

}  // namespace

void wait_for_interrupt(uint64_t next_wake_ns) {
    // Model events that raise no interrupt (a byte the DMA moves) leave the
    // core asleep, as on the chip; otherwise the idle task would run once per
    // simulated event.
    do {
        sleep_until_due(next_wake_ns);
    } while(!step() && now_ns() < next_wake_ns);
}

void halt() {
    is_halted.store(true);
    // _exit() below does not flush stdio buffers, so output would be lost without this.
    std::fflush(stdout);
    std::fflush(stderr);
    switch(core.options.halt) {
    case HaltAction::Exit:
        _exit(core.options.exit_code);
    case HaltAction::EndScheduler:
        port_sim::end_after_halt();
    case HaltAction::Block:
        break;
    }
    // Halted for good, until a reset.
    {
        // The inner block releases the lock before reset_if_requested(), which does not return
        // once a handler is set and so would never run the guard's destructor.
        std::unique_lock guard(lock);
        wake.wait(guard, [] { return reset_requested.load() && reset_handler != nullptr; });
    }
    reset_if_requested();
    port_sim::block_for_ever();
}

void set_reset_handler(void (*handler)()) {
    reset_handler = handler;
}

void request_reset() {
    {
        std::lock_guard guard(lock);
        // Stored under the lock so that a waiter cannot miss it between testing its condition and
        // going to sleep. A running core acts on it at its next step().
        reset_requested.store(true);
    }
    wake.notify_all();
}

bool halted() {
    return is_halted.load();
}

}  // namespace sim::cpu
