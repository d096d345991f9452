// The motor-control PWM block (register map in nimo_hal/chip/mcpwm.h) and the
// board's wiring of its outputs to the status light: channel 0 on HP 7 (red),
// channel 2 on HP 11 (green), channel 3 on HP 15 (blue); channel 1 reaches no pin.
//
// The outputs are not simulated as waveforms: what the light shows follows from the
// programmed period and duties, whether the channels run, and whether their pins
// are routed to the block. Register accesses come from the simulated processor;
// the inspection calls may come from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

#include "bus.h"
#include "gpio.h"

namespace sim::board {

class Pwm : public Device {
public:
    static constexpr unsigned kChannels = 4;

    // The light's colour, 0 to 255 per component (the inverse of duty = c * period / 256).
    struct Rgb {
        uint8_t red = 0;
        uint8_t green = 0;
        uint8_t blue = 0;
        bool operator==(const Rgb&) const = default;
    };

    // `gpio`: the pins the outputs are routed through.
    explicit Pwm(Gpio& gpio);

    uint32_t read(uint32_t offset) override;
    void write(uint32_t offset, uint32_t value) override;
    void reset() override;
    void map();

    // The duty in effect (bits 0-15 of the duty register once no update is held).
    uint16_t duty(unsigned channel) const;
    // The duty register as written, upper bits included.
    uint32_t duty_register(unsigned channel) const;
    // The period of the time base the channel runs on.
    uint16_t period(unsigned channel) const;
    // The channel's timer runs and its counter is not held in reset.
    bool running(unsigned channel) const;
    // The channel's pin is a push-pull output in the PWM function.
    bool routed(unsigned channel) const;
    // Running and routed: the channel lights its colour.
    bool lit(unsigned channel) const;
    // What the light shows; dark components for channels that are not lit.
    Rgb light() const;

private:
    struct Channel {
        uint32_t period = 0;
        uint32_t counter_start = 0;
        uint32_t param = 0;
        uint32_t duty_written = 0;
        uint16_t duty_effective = 0;
    };

    uint32_t read_locked(uint32_t offset) const;
    void write_locked(uint32_t offset, uint32_t value);
    void write_channel(unsigned channel, uint32_t reg, uint32_t value);
    uint8_t component(unsigned channel) const;

    Gpio& gpio_;
    mutable std::mutex mutex_;
    uint32_t polarity_ = 0;
    uint32_t running_ = 0;
    uint32_t counter_reset_ = 0;
    uint32_t duty_ctrl_ = 0;
    uint32_t common_ = 0;
    std::array<Channel, kChannels> channels_{};
};

}  // namespace sim::board
