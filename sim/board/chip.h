// The chip's peripherals as the firmware finds them after power-on: the core,
// clocks and random generator, the three UARTs with their µDMA request lines
// wired, and the GPIO blocks, each mapped at its address. What is outside the
// chip (the log's receiver, the host-link cable, the panel) connects to these.
#pragma once

#include "gpio.h"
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
};

}  // namespace sim::board
