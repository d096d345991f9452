// Time on the simulated core: virtual or real nanoseconds, the cycle counter
// derived from them, and the SysTick periods that fall due.
#include <algorithm>

#include "core_state.h"

namespace sim::cpu {

using namespace core_state;

void core_state::collect_systicks(uint64_t now) {
    if(core.systick_period_ns == 0 || now < core.next_systick_ns) return;
    // Counts all periods missed since the last look: with a period of 1000, the next due at 5000
    // and now 7200, three are due and the next falls at 8000. The pending bit can hold only one,
    // so the backlog keeps the number.
    uint64_t due = (now - core.next_systick_ns) / core.systick_period_ns + 1;
    core.next_systick_ns += due * core.systick_period_ns;
    std::lock_guard guard(lock);
    core.systick_backlog += due;
    core.pending.set(kSysTick);
    any_pending.store(true);
}

void systick_start(uint64_t period_ns) {
    core.systick_period_ns = period_ns;
    core.systick_epoch_ns = now_ns();
    // A period of 0 stops the timer.
    core.next_systick_ns = period_ns ? core.systick_epoch_ns + period_ns : UINT64_MAX;
}

uint64_t systick_backlog() {
    std::lock_guard guard(lock);
    return core.systick_backlog;
}

void systick_consume(uint64_t periods) {
    std::lock_guard guard(lock);
    core.systick_backlog -= std::min(periods, core.systick_backlog);
    // SysTick stays pending until the whole backlog is consumed.
    if(core.systick_backlog == 0) core.pending.reset(kSysTick);
    any_pending.store(core.pending.any());
}

uint64_t tick_time_ns(uint64_t tick) {
    if(tick == UINT64_MAX || core.systick_period_ns == 0) return UINT64_MAX;
    return core.systick_epoch_ns + tick * core.systick_period_ns;
}

uint64_t now_ns() {
    // A timed action sees the time it was due, not the later time the host ran it, so delays do
    // not add up in what it schedules next.
    if(core.options.time == TimeMode::Real && action_due_ns != UINT64_MAX) return action_due_ns;
    return horizon_ns();
}

uint64_t horizon_ns() {
    if(core.options.time == TimeMode::Virtual) return virtual_ns.load(std::memory_order_relaxed);
    auto elapsed = std::chrono::steady_clock::now() - core.boot;
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count());
}

uint32_t cycle_count() {
    uint64_t ns = now_ns();
    constexpr uint64_t kCyclesPerUs = kCoreClockHz / 1'000'000;
    // Splitting off whole microseconds keeps the product small; the result wraps at 32 bits.
    return static_cast<uint32_t>((ns / 1000) * kCyclesPerUs + (ns % 1000) * kCyclesPerUs / 1000);
}

uint32_t read_cycle_counter() {
    // Virtual time moves on with each read, so a loop that polls the counter comes to an end.
    if(core.options.time == TimeMode::Virtual) advance_ns(1000);
    return cycle_count();
}

void advance_ns(uint64_t ns) {
    if(core.options.time == TimeMode::Virtual) virtual_ns.fetch_add(ns);
}

}  // namespace sim::cpu
