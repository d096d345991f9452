#include <cstdio>
#include <cstdlib>

#include "core_peripherals.h"
#include "sim_cpu.h"

namespace sim::board {

namespace {

constexpr uint32_t kDemcr = DEBUG_DEMCR - CoreDebug::kBase;
constexpr uint32_t kTraceEnable = DEBUG_DEMCR_TRCENA;

constexpr uint32_t kCtrl = DWT_CTRL - Dwt::kBase;
constexpr uint32_t kCyccnt = DWT_CYCCNT - Dwt::kBase;
constexpr uint32_t kCycCntEnable = DWT_CTRL_CYCCNTENA;

// Firmware that reads a stopped counter this often without time passing
// spins on a counter it never started: on the chip it would hang for good, in
// virtual time nothing else can happen either, so the run ends.
constexpr uint64_t kIdleReadsLimit = 1'000'000;

}  // namespace

uint32_t CoreDebug::read(uint32_t offset) {
    if(offset == kDemcr) return demcr_;
    return 0;  // DHCSR (offset 0): no debugger
}

void CoreDebug::write(uint32_t offset, uint32_t value) {
    if(offset != kDemcr) return;  // only a debugger may change DHCSR
    demcr_ = value;
    dwt_.update();
}

void CoreDebug::reset() {
    demcr_ = 0;
}

bool CoreDebug::trace_enabled() const {
    return (demcr_ & kTraceEnable) != 0;
}

bool Dwt::should_count() const {
    return debug_ && debug_->trace_enabled() && (ctrl_ & kCycCntEnable);
}

void Dwt::update() {
    bool count = should_count();
    if(count == counting_) return;
    uint32_t raw = sim::cpu::cycle_count();
    if(count) {
        base_ = raw - frozen_;
    } else {
        frozen_ = raw - base_;
    }
    counting_ = count;
    idle_reads_ = 0;
}

uint32_t Dwt::read_counter() {
    if(counting_) return sim::cpu::read_cycle_counter() - base_;
    uint64_t now = sim::cpu::now_ns();
    if(now != idle_since_ns_) {
        idle_since_ns_ = now;
        idle_reads_ = 0;
    }
    if(++idle_reads_ > kIdleReadsLimit) {
        std::fprintf(stderr, "simulated DWT: the cycle counter is read over and over but was never started\n");
        std::abort();
    }
    return frozen_;
}

void Dwt::set_counter(uint32_t value) {
    if(counting_) {
        base_ = sim::cpu::cycle_count() - value;
    } else {
        frozen_ = value;
    }
}

uint32_t Dwt::read(uint32_t offset) {
    if(offset == kCtrl) return ctrl_;
    if(offset == kCyccnt) return read_counter();
    return 0;
}

void Dwt::write(uint32_t offset, uint32_t value) {
    if(offset == kCtrl) {
        ctrl_ = value;
        update();
    } else if(offset == kCyccnt) {
        set_counter(value);
    }
}

void Dwt::reset() {
    ctrl_ = 0;
    counting_ = false;
    base_ = 0;
    frozen_ = 0;
    idle_reads_ = 0;
    idle_since_ns_ = 0;
}

}  // namespace sim::board
