#include "chip_core.h"

#include "clock_gates.h"
#include "core_peripherals.h"
#include "rng.h"

namespace sim::board {

void map_chip_core() {
    map_core_peripherals();
    map_clock_blocks();
    map_random_generator();
}

}  // namespace sim::board
