/*
 * Turns level changes on two encoder pins into a position count, and counts per time window into a
 * velocity. A pin change reaches phases_changed() through the listener, which finds the direction
 * and calls count(); events then go through set_status(), which latches them and raises the
 * interrupt if they are unmasked. Setting the start bit in the control register begins a chain of
 * deadlines, each ending in window_end(). mutex_ guards the state, and no method calls into gpio_
 * while holding it.
 */
#include "qei.h"

#include <cstdio>
#include <cstdlib>

#include "nimo_hal/chip/gpio.h"
#include "nimo_hal/chip/irq.h"
#include "nimo_hal/chip/qei.h"

namespace sim::board {

namespace {

constexpr unsigned kPhaseAPin = 9;   // ULP
constexpr unsigned kPhaseBPin = 10;  // ULP
constexpr unsigned kInternalAPin = 73;  // HP
constexpr unsigned kInternalBPin = 74;  // HP
constexpr uint32_t kSocOnUlpFunction = 6;
constexpr uint32_t kQeiFunction = 3;
constexpr uint64_t kNsPerSecond = 1'000'000'000;

// Quarter-cycle position of each phase state (A << 1 | B): phase A leading walks
// 11, 01, 00, 10 and back to 11.
constexpr unsigned kQuarterOf[4] = {2, 1, 3, 0};
constexpr unsigned kRestQuarter = 0;     // both phases high
constexpr unsigned kOppositeQuarter = 2;  // both phases low

constexpr uint32_t offset_of(RegAddress address) {
    return address - QEI_BASE;
}

[[noreturn]] void bad_access(uint32_t offset) {
    std::fprintf(stderr, "simulated QEI: no register at offset 0x%x\n", offset);
    std::abort();
}

uint32_t function_of(const Gpio& gpio, GpioKind kind, unsigned pin) {
    return (gpio.config(kind, pin) & chip::gpio::kModeMask) >> chip::gpio::kModeShift;
}

// Whether a step into quarter `to` counts under the encoding mode.
bool counts(uint32_t mode, unsigned to) {
    // One full cycle in either direction gives four counts in X4, two in X2 and one in X1. Any
    // other mode value counts nothing.
    switch(mode) {
    case QEI_ENCODING_MODE_X4:
        return true;
    case QEI_ENCODING_MODE_X1:
        return to == kRestQuarter;
    case QEI_ENCODING_MODE_X2:
        return to == kRestQuarter || to == kOppositeQuarter;
    default:
        return false;
    }
}

}  // namespace

// The levels are read before the listener is added, so the first change is measured against a real
// starting point. reset() leaves phases_ alone, because the lines keep their levels when the block
// is reset.
Qei::Qei(Gpio& gpio) : gpio_(gpio) {
    phases_ = (gpio_.level(GpioKind::Ulp, kPhaseAPin) ? 2u : 0u) | (gpio_.level(GpioKind::Ulp, kPhaseBPin) ? 1u : 0u);
    listener_ = gpio_.add_level_listener([this](GpioKind kind, unsigned pin, bool) {
        if(kind == GpioKind::Ulp && (pin == kPhaseAPin || pin == kPhaseBPin)) phases_changed();
    });
    reset();
}

// Both the listener and the deadline callback hold a pointer to this object, so both are withdrawn
// before its members go.
Qei::~Qei() {
    gpio_.remove_level_listener(listener_);
    std::lock_guard guard(mutex_);
    sim::cpu::cancel(window_deadline_);
}

void Qei::map() {
    board::map(QEI_BASE, QEI_BLOCK_SIZE, this, "QEI");
}

void Qei::reset() {
    std::lock_guard guard(mutex_);
    sim::cpu::cancel(window_deadline_);
    window_deadline_ = 0;
    ctrl_ = 0;
    init_ = 0;
    position_ = 0;
    match_ = 0;
    clk_freq_ = 0;
    delta_time_ = 0;
    threshold_ = 0;
    velocity_ = 0;
    status_ = 0;
    // A set bit blocks its event, so after a reset events are latched in status_ but raise no
    // interrupt until unmasked.
    mask_ = QEI_INTR_ALL;
    window_counts_ = 0;
}

bool Qei::routed() const {
    return function_of(gpio_, GpioKind::Ulp, kPhaseAPin) == kSocOnUlpFunction &&
           function_of(gpio_, GpioKind::Ulp, kPhaseBPin) == kSocOnUlpFunction &&
           function_of(gpio_, GpioKind::Hp, kInternalAPin) == kQeiFunction &&
           function_of(gpio_, GpioKind::Hp, kInternalBPin) == kQeiFunction;
}

void Qei::phases_changed() {
    const unsigned now = (gpio_.level(GpioKind::Ulp, kPhaseAPin) ? 2u : 0u) |
                         (gpio_.level(GpioKind::Ulp, kPhaseBPin) ? 1u : 0u);
    const bool seen = routed();
    std::lock_guard guard(mutex_);
    const unsigned from = kQuarterOf[phases_];
    const unsigned to = kQuarterOf[now];
    // Updated even while the pins are not routed here; otherwise the first step after routing
    // would be measured from an outdated position.
    phases_ = now;
    if(!seen) return;
    // A jump over two quarters (both phases at once) has no direction: it counts nothing.
    const unsigned step = (to - from) & 3u;
    // The difference is taken modulo 4, so the wrap needs no special case: from 10 (quarter 3) to
    // 11 (quarter 0), (0 - 3) & 3 is 1, a step forward, and the reverse gives 3, a step back.
    // Unchanged phases give 0.
    if(step != 1 && step != 3) return;
    if(!counts((init_ & QEI_ENCODING_MODE_MASK) >> QEI_ENCODING_MODE_SHIFT, to)) return;
    count(step == 1 ? +1 : -1);
}

// Needs mutex_ held. Adding -1 as an unsigned value and masking takes position 0 to
// QEI_POSITION_MASK. One step can report two events: with match_ at 0, rolling up to 0 is both a
// rollover and a match.
void Qei::count(int direction) {
    const uint32_t before = position_;
    position_ = (position_ + static_cast<uint32_t>(direction)) & QEI_POSITION_MASK;
    uint32_t events = 0;
    const bool rolled_up = before == QEI_POSITION_MASK && position_ == 0;
    const bool rolled_down = before == 0 && position_ == QEI_POSITION_MASK;
    if(rolled_up || rolled_down) events |= QEI_INTR_POSITION_CNT_RESET;
    if(position_ == match_) events |= QEI_INTR_POSITION_MATCH;
    // Steps in both directions add to the window, so the velocity carries no sign.
    if((ctrl_ & START_VELOCITY_CNTR) != 0) window_counts_++;
    set_status(events);
}

void Qei::set_status(uint32_t bits) {
    if(bits == 0) return;
    status_ |= bits;
    // Looks at the new events alone, so an older one still latched does not raise the interrupt
    // again here.
    if((bits & ~mask_) != 0) sim::cpu::raise_irq(QEI_IRQn);
}

// Called after an unmask, so that an event latched while it was masked still raises its interrupt.
void Qei::raise_if_unmasked() {
    if((status_ & ~mask_) != 0) sim::cpu::raise_irq(QEI_IRQn);
}

// The prescaler divides by clk_freq_ + 1: a value of 9 with a delta_time_ of 1000 makes 10,000
// core cycles. Multiplying before dividing keeps the fraction of a nanosecond per cycle from being
// lost early.
uint64_t Qei::window_ns_locked() const {
    const uint64_t cycles = static_cast<uint64_t>(clk_freq_ + 1) * delta_time_;
    return cycles * kNsPerSecond / sim::cpu::kCoreClockHz;
}

// Needs mutex_ held. With a length of 0 no deadline is set, and a later write to delta_time_ does
// not set one, so the length has to be programmed before the start bit.
void Qei::start_windows() {
    window_counts_ = 0;
    const uint64_t length = window_ns_locked();
    if(length == 0) return;
    window_end_ns_ = sim::cpu::now_ns() + length;
    window_deadline_ = sim::cpu::at(window_end_ns_, [this] { window_end(); });
}

void Qei::stop_windows() {
    sim::cpu::cancel(window_deadline_);
    window_deadline_ = 0;
}

// Runs as a deadline callback and so takes the lock itself, unlike start_windows() and
// stop_windows(), whose caller holds it.
void Qei::window_end() {
    std::lock_guard guard(mutex_);
    window_deadline_ = 0;
    if((ctrl_ & START_VELOCITY_CNTR) == 0) return;
    velocity_ = window_counts_;
    window_counts_ = 0;
    // Each window reports exactly one of the two events: with a threshold of 20, 12 counts are too
    // slow, while 20 counts report a finished computation.
    set_status(velocity_ < threshold_ ? QEI_INTR_VELOCITY_LESS_THAN_THRESHOLD : QEI_INTR_VELOCITY_COMPUTATION_OVER);
    // Read afresh, so a new prescaler or window length takes effect from the next window on.
    const uint64_t length = window_ns_locked();
    if(length == 0) return;
    // Windows follow each other without a gap, whenever the interrupt is taken.
    window_end_ns_ += length;
    window_deadline_ = sim::cpu::at(window_end_ns_, [this] { window_end(); });
}

uint32_t Qei::read(uint32_t offset) {
    std::lock_guard guard(mutex_);
    switch(offset) {
    case offset_of(QEI_CTRL_REG_SET):
    case offset_of(QEI_CTRL_REG_RESET):
        return ctrl_;
    case offset_of(QEI_CNTLR_INIT_REG):
        return init_;
    case offset_of(QEI_POSITION_CNT_REG):
        return position_;
    case offset_of(QEI_POSITION_MATCH_REG):
        return match_;
    case offset_of(QEI_CLK_FREQ_REG):
        return clk_freq_;
    case offset_of(QEI_DELTA_TIME_REG):
        return delta_time_;
    case offset_of(QEI_VELOCITY_REG):
        return threshold_;
    case offset_of(QEI_VELOCITY_VALUE_REG):
        return velocity_;
    case offset_of(QEI_INTR_STS_REG):
        return status_;
    case offset_of(QEI_INTR_MASK_REG):
    case offset_of(QEI_INTR_UNMASK_REG):
        return mask_;
    default:
        bad_access(offset);
    }
}

void Qei::write(uint32_t offset, uint32_t value) {
    std::lock_guard guard(mutex_);
    write_locked(offset, value);
}

void Qei::write_locked(uint32_t offset, uint32_t value) {
    switch(offset) {
    case offset_of(QEI_CTRL_REG_SET): {
        // Only the change from stopped to running starts a window; setting the bit again leaves
        // the current window and its count undisturbed.
        const bool starts = (ctrl_ & START_VELOCITY_CNTR) == 0 && (value & START_VELOCITY_CNTR) != 0;
        ctrl_ |= value & START_VELOCITY_CNTR;
        if(starts) start_windows();
        return;
    }
    case offset_of(QEI_CTRL_REG_RESET): {
        const bool stops = (ctrl_ & START_VELOCITY_CNTR) != 0 && (value & START_VELOCITY_CNTR) != 0;
        ctrl_ &= ~value;
        if(stops) stop_windows();
        return;
    }
    case offset_of(QEI_CNTLR_INIT_REG):
        init_ = value & QEI_ENCODING_MODE_MASK;
        return;
    case offset_of(QEI_POSITION_CNT_REG):
        position_ = value & QEI_POSITION_MASK;
        return;
    case offset_of(QEI_POSITION_MATCH_REG):
        match_ = value & QEI_POSITION_MASK;
        return;
    case offset_of(QEI_CLK_FREQ_REG):
        clk_freq_ = value & QEI_CLK_FREQ_MASK;
        return;
    case offset_of(QEI_DELTA_TIME_REG):
        delta_time_ = value & QEI_DELTA_TIME_MASK;
        return;
    case offset_of(QEI_VELOCITY_REG):
        threshold_ = value & QEI_VELOCITY_MASK;
        return;
    case offset_of(QEI_VELOCITY_VALUE_REG):
        return;  // read only
    case offset_of(QEI_INTR_STS_REG):
        // Writing one clears an event, and zeros leave the others latched.
        status_ &= ~value;
        return;
    case offset_of(QEI_INTR_MASK_REG):
        mask_ |= value & QEI_INTR_ALL;
        return;
    case offset_of(QEI_INTR_UNMASK_REG):
        mask_ &= ~value;
        raise_if_unmasked();
        return;
    default:
        bad_access(offset);
    }
}

uint16_t Qei::position() const {
    std::lock_guard guard(mutex_);
    return static_cast<uint16_t>(position_);
}

bool Qei::velocity_running() const {
    std::lock_guard guard(mutex_);
    return (ctrl_ & START_VELOCITY_CNTR) != 0;
}

uint64_t Qei::window_ns() const {
    std::lock_guard guard(mutex_);
    return window_ns_locked();
}

}  // namespace sim::board
