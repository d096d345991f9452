// The chip's peripherals as the firmware finds them after power-on: the core,
// clocks and random generator, the three UARTs with their µDMA request lines
// wired, the GPIO blocks, the PWM block and the encoder interface, each mapped at
// its address. What is outside the chip (the log's receiver, the host-link cable,
// the panel) connects to these; the panel's rotary encoder is wired here.
#pragma once

#include "gpio.h"
#include "pwm.h"
#include "qei.h"
#include "rotary_encoder.h"
#include "uart.h"
#include "udma.h"

namespace sim::board {

// The host's request line: ULP GPIO 1, open-drain, shared with the host.
constexpr unsigned kRequestLinePin = 1;

struct Chip {
    Chip();
    ~Chip();
    Chip(const Chip&) = delete;
    Chip& operator=(const Chip&) = delete;

    Uart usart0;    // host link
    Uart uart1;
    Uart ulp_uart;  // log
    Udma udma;
    SerialClockSelect serial_clocks;
    Gpio gpio;
    Pwm pwm{gpio};          // the status light
    Qei qei{gpio};
    RotaryEncoder encoder{gpio};  // the panel's knob, on the encoder pins
};

}  // namespace sim::board
