#include "rotary_encoder.h"

#include <algorithm>
#include <cstdlib>

namespace sim::world {

namespace {

// Wired as the board wires the knob: on purpose the same pins as the firmware's
// pin assignment, as the PCB's traces are.
constexpr unsigned kPhaseAPin = 9;   // ULP
constexpr unsigned kPhaseBPin = 10;  // ULP
constexpr unsigned kQuarters = 4;

// Whether a contact is closed (phase pulled low) at each quarter of the cycle.
constexpr bool kAClosed[kQuarters] = {false, true, true, false};
constexpr bool kBClosed[kQuarters] = {false, false, true, true};

board::Level contact(bool closed) {
    return closed ? board::Level::Low : board::Level::Released;
}

}  // namespace

RotaryEncoder::RotaryEncoder(board::Gpio& gpio) : gpio_(gpio) {}

RotaryEncoder::~RotaryEncoder() {
    std::lock_guard guard(mutex_);
    sim::cpu::cancel(deadline_);
}

void RotaryEncoder::turn(int steps) {
    std::lock_guard guard(mutex_);
    const int direction = steps < 0 ? -1 : +1;
    // From rest the first edge comes one interval after the hand starts to turn.
    if(steps_.empty()) last_edge_ns_ = std::max(last_edge_ns_, sim::cpu::now_ns());
    for(int i = 0; i < std::abs(steps); i++) steps_.push_back(direction);
    // Scheduled afresh rather than trusted: a processor reset drops pending edges.
    sim::cpu::cancel(deadline_);
    schedule_locked();
}

void RotaryEncoder::set_edge_interval_ns(uint64_t interval_ns) {
    std::lock_guard guard(mutex_);
    interval_ns_ = std::max<uint64_t>(interval_ns, 1);
}

bool RotaryEncoder::turning() const {
    std::lock_guard guard(mutex_);
    return !steps_.empty() || quarter_ != 0;
}

int64_t RotaryEncoder::position() const {
    std::lock_guard guard(mutex_);
    return position_;
}

void RotaryEncoder::reset() {
    {
        std::lock_guard guard(mutex_);
        sim::cpu::cancel(deadline_);
        deadline_ = 0;
        generation_++;
        steps_.clear();
        quarter_ = 0;
        position_ = 0;
        last_edge_ns_ = 0;
    }
    gpio_.set_external(board::GpioKind::Ulp, kPhaseAPin, contact(kAClosed[0]));
    gpio_.set_external(board::GpioKind::Ulp, kPhaseBPin, contact(kBClosed[0]));
}

void RotaryEncoder::schedule_locked() {
    deadline_ = 0;
    if(steps_.empty()) return;
    // A time already past runs at the processor's next step; the edges after it keep
    // their own times, so the knob keeps its pace when the processor takes edges late.
    const uint64_t when = last_edge_ns_ + interval_ns_;
    const uint64_t generation = ++generation_;
    deadline_ = sim::cpu::at(when, [this, generation, when] { edge(generation, when); });
}

void RotaryEncoder::edge(uint64_t generation, uint64_t due_ns) {
    unsigned pin = kPhaseAPin;
    board::Level level = board::Level::Released;
    {
        std::lock_guard guard(mutex_);
        // An edge that turn() rescheduled while it was about to run.
        if(generation != generation_) return;
        deadline_ = 0;
        if(steps_.empty()) return;
        const int direction = steps_.front();
        const unsigned from = quarter_;
        quarter_ = (quarter_ + (direction > 0 ? 1 : kQuarters - 1)) % kQuarters;
        // Neighbouring quarters differ in one contact only.
        const bool a_moves = kAClosed[from] != kAClosed[quarter_];
        pin = a_moves ? kPhaseAPin : kPhaseBPin;
        level = contact(a_moves ? kAClosed[quarter_] : kBClosed[quarter_]);
        if(quarter_ == 0) {
            steps_.pop_front();
            position_ += direction;
        }
        last_edge_ns_ = due_ns;
        schedule_locked();
    }
    gpio_.set_external(board::GpioKind::Ulp, pin, level);
}

}  // namespace sim::world
