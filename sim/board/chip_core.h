// The chip's own blocks that every firmware start-up programs: the Cortex-M4
// core peripherals, the clock blocks and the random generator. The Chip owns
// one; a test that brings its own UART or GPIO models maps one alone.
#pragma once

#include "clock_gates.h"
#include "core_peripherals.h"
#include "rng.h"

namespace sim::board {

struct ChipCore {
    ChipCore();
    ChipCore(const ChipCore&) = delete;
    ChipCore& operator=(const ChipCore&) = delete;

    // Maps every block at its address.
    void map();

    SysTickTimer systick;
    Nvic nvic;
    SystemControlBlock scb;
    Dwt dwt;
    CoreDebug debug{dwt};
    ClockBlocks clocks;
    RandomGenerator rng;
};

}  // namespace sim::board
