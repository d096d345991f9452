// The quadrature-encoder interface (register map and timing in nimo_hal/chip/qei.h).
// It watches the phase lines of the encoder pins, ULP 9 (A) and ULP 10 (B), and
// decodes them only while the board routes them to it: both pins in the
// SoC-peripheral function (6) and the internal pins HP 73 and 74 in the QEI
// function (3). Velocity windows run on the processor's time, from the programmed
// prescaler and window length, with the bus clock at the core clock.
//
// Phase changes may come from any thread (through the pin model); the interrupts
// they cause are raised on the simulated processor.
#pragma once

#include <cstdint>
#include <mutex>

#include "bus.h"
#include "gpio.h"
#include "sim_cpu.h"

namespace sim::board {

class Qei : public Device {
public:
    explicit Qei(Gpio& gpio);
    ~Qei() override;
    Qei(const Qei&) = delete;
    Qei& operator=(const Qei&) = delete;

    uint32_t read(uint32_t offset) override;
    void write(uint32_t offset, uint32_t value) override;
    void reset() override;
    void map();

    // For inspection, from any thread.
    uint16_t position() const;
    bool velocity_running() const;
    // A velocity window's length as programmed; 0 when no window can run.
    uint64_t window_ns() const;

private:
    void phases_changed();
    bool routed() const;
    void count(int direction);
    void set_status(uint32_t bits);
    void raise_if_unmasked();
    void start_windows();
    void stop_windows();
    void window_end();
    uint64_t window_ns_locked() const;
    void write_locked(uint32_t offset, uint32_t value);

    Gpio& gpio_;
    int listener_ = 0;
    mutable std::mutex mutex_;
    uint32_t ctrl_ = 0;
    uint32_t init_ = 0;
    uint32_t position_ = 0;
    uint32_t match_ = 0;
    uint32_t clk_freq_ = 0;
    uint32_t delta_time_ = 0;
    uint32_t threshold_ = 0;
    uint32_t velocity_ = 0;
    uint32_t status_ = 0;
    uint32_t mask_ = 0;
    unsigned phases_ = 0;  // A << 1 | B, as last seen on the lines
    uint32_t window_counts_ = 0;
    uint64_t window_end_ns_ = 0;
    sim::cpu::DeadlineId window_deadline_ = 0;
};

}  // namespace sim::board
