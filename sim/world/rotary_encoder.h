// The front panel's rotary encoder: a knob with detents whose two contacts
// switch phases A (ULP 9) and B (ULP 10) to ground. At a detent both contacts
// are open, so the phases read high through the pads' pull-ups. One detent is a
// full quadrature cycle of four edges; turning up (positive steps) phase A
// leads: from both high, A falls, then B, then A rises, then B.
//
// turn() may be called from any thread (the control socket); the edges follow
// on the simulated processor's time, one every edge interval, so the encoder
// interface and its interrupts see them as the knob would make them.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>

#include "gpio.h"
#include "sim_cpu.h"

namespace sim::world {

class RotaryEncoder {
public:
    // 1 ms between edges: a detent every 4 ms, a brisk turn.
    static constexpr uint64_t kDefaultEdgeIntervalNs = 1'000'000;

    explicit RotaryEncoder(board::Gpio& gpio);
    ~RotaryEncoder();
    RotaryEncoder(const RotaryEncoder&) = delete;
    RotaryEncoder& operator=(const RotaryEncoder&) = delete;

    // Queues `steps` detents (negative: the other way) after those still to come.
    void turn(int steps);
    void set_edge_interval_ns(uint64_t interval_ns);
    // Detents still to come, and whether the knob is between detents.
    bool turning() const;
    // Detents completed since reset, signed.
    int64_t position() const;
    // Back at rest at a detent, nothing queued (a chip reset does not move the knob,
    // but the processor's pending events are gone with it).
    void reset();

private:
    void schedule_locked();
    void edge(uint64_t generation, uint64_t due_ns);

    board::Gpio& gpio_;
    mutable std::mutex mutex_;
    std::deque<int> steps_;  // +1 or -1 per queued detent
    unsigned quarter_ = 0;   // 0 at a detent, then 1 to 3 through the cycle
    int64_t position_ = 0;
    uint64_t interval_ns_ = kDefaultEdgeIntervalNs;
    uint64_t last_edge_ns_ = 0;  // when the last edge was due
    sim::cpu::DeadlineId deadline_ = 0;
    uint64_t generation_ = 0;  // of the one edge that may run
};

}  // namespace sim::world
