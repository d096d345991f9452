// The chip as a power-on or reset leaves it: peripheral registers, the network
// processor, the firmware's RAM and the vector table.
#pragma once

namespace sim {

void power_on_chip();

}  // namespace sim
