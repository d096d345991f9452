/*
 * Models the SysTick registers on top of the core's own periodic tick. Control and reload writes
 * become a period that apply() hands to the core, and current-value reads are worked out from
 * simulated time and that tick, so no counter is stepped.
 */
#include "core_peripherals.h"
#include "sim_cpu.h"

namespace sim::board {

namespace {

constexpr uint32_t kCtrl = SYSTICK_CTRL - SysTickTimer::kBase;
constexpr uint32_t kLoad = SYSTICK_LOAD - SysTickTimer::kBase;
constexpr uint32_t kVal = SYSTICK_VAL - SysTickTimer::kBase;
constexpr uint32_t kEnable = SYSTICK_CTRL_ENABLE;
constexpr uint32_t kTickInt = SYSTICK_CTRL_TICKINT;
constexpr uint32_t kClkSource = SYSTICK_CTRL_CLKSOURCE;
constexpr uint32_t kCounterMask = SYSTICK_LOAD_MAX;
// The external reference is the core clock divided by 8.
constexpr uint64_t kExternalDivider = 8;
constexpr uint64_t kNsPerSecond = 1'000'000'000;

// The period the core's tick runs with now (0 when it is stopped).
uint64_t running_period_ns() {
    uint64_t first = sim::cpu::tick_time_ns(0);
    if(first == UINT64_MAX) return 0;
    return sim::cpu::tick_time_ns(1) - first;
}

}  // namespace

uint64_t SysTickTimer::period_ns() const {
    uint64_t hz = (ctrl_ & kClkSource) ? sim::cpu::kCoreClockHz : sim::cpu::kCoreClockHz / kExternalDivider;
    // A round has load_ + 1 counts: load_ = 999 at 1 MHz gives 1,000,000 ns. The product fits 64
    // bits for any 32-bit load_.
    return (uint64_t{load_} + 1) * kNsPerSecond / hz;
}

void SysTickTimer::apply() {
    bool interrupts = (ctrl_ & kEnable) && (ctrl_ & kTickInt) && load_ != 0;
    uint64_t period = interrupts ? period_ns() : 0;
    // Restarting only on a changed period lets a rewrite of the same settings keep the tick's
    // phase.
    if(period != running_period_ns()) sim::cpu::systick_start(period);
}

uint32_t SysTickTimer::read(uint32_t offset) {
    switch(offset) {
    case kCtrl:
        return ctrl_;
    case kLoad:
        return load_;
    case kVal: {
        uint64_t period = running_period_ns();
        if(period == 0) return val_;
        uint64_t into = (sim::cpu::now_ns() - sim::cpu::tick_time_ns(0)) % period;
        // Scales elapsed time to counts: 250,000 ns into that 1,000,000 ns period is 250, so 749
        // is read. As into < period, counted never exceeds load_.
        uint64_t counted = into * (uint64_t{load_} + 1) / period;
        return static_cast<uint32_t>(load_ - counted);
    }
    default:
        return 0;
    }
}

void SysTickTimer::write(uint32_t offset, uint32_t value) {
    switch(offset) {
    case kCtrl:
        ctrl_ = value & (kEnable | kTickInt | kClkSource);
        apply();
        break;
    case kLoad:
        load_ = value & kCounterMask;
        // While disabled the reload is only stored; the control write that enables the counter
        // applies it.
        if(ctrl_ & kEnable) apply();
        break;
    case kVal:
        // Any write clears the current value; the tick's phase stays.
        val_ = 0;
        break;
    default:
        break;
    }
}

void SysTickTimer::reset() {
    ctrl_ = 0;
    load_ = 0;
    val_ = 0;
}

}  // namespace sim::board
