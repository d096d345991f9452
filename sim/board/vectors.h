// Hands the firmware's exception vector table to the simulated core.
#pragma once

#include <cstddef>

#include "sim_cpu.h"

namespace sim::board {

// Installs the handlers of `table` (indexed by exception number; entries 0
// and 1, the initial stack and the reset, are not handlers). PendSV stays with
// the kernel port, which switches tasks in it.
void install_vectors(const sim::cpu::Handler* table, size_t count);

}  // namespace sim::board
