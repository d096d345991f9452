/*
 * Passes host-side register reads and writes straight to the simulated bus, adding no checks of
 * its own.
 */
#include "register_access.h"

extern "C" {
uint32_t sim_bus_read(uint32_t address);
void sim_bus_write(uint32_t address, uint32_t value);
}

namespace sim::board {

uint32_t read_register(uint32_t address) {
    return sim_bus_read(address);
}

void write_register(uint32_t address, uint32_t value) {
    sim_bus_write(address, value);
}

}  // namespace sim::board
