// Everything of the simulated chip that the board core of the firmware needs:
// the core peripherals, the clock blocks and the random generator.
#pragma once

#include "bus.h"

namespace sim::board {

void map_chip_core();

}  // namespace sim::board
