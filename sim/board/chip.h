// The chip as the firmware finds it after power-on, and every model in it: the
// core blocks (core peripherals, clocks, random generator), the three UARTs
// with their µDMA request lines wired, the GPIO blocks, the PWM block and the
// encoder interface, the internal flash, each mapped at its address. What is outside the chip (the
// log's receiver, the host-link cable, the front panel) is sim/world's, and
// connects to these.
#pragma once

#include "chip_core.h"
#include "gpio.h"
#include "internal_flash.h"
#include "pwm.h"
#include "qei.h"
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

    ChipCore core;
    Uart usart0;    // host link
    Uart uart1;
    Uart ulp_uart;  // log
    Udma udma;
    SerialClockSelect serial_clocks;
    Gpio gpio;
    Pwm pwm{gpio};  // the status light
    Qei qei{gpio};
    InternalFlash flash;  // the object store's region
};

}  // namespace sim::board
