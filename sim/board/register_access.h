// Register access from host code (tests, the simulator's world): the same bus
// the firmware's register layer uses, with its interrupt steps.
#pragma once

#include <cstdint>

namespace sim::board {

uint32_t read_register(uint32_t address);
void write_register(uint32_t address, uint32_t value);

}  // namespace sim::board
