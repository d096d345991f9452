/*
 * Resets devices and network processor, restores RAM, then installs the firmware's vectors, for
 * every boot.
 */
#include "power_on.h"

#include "bus.h"
#include "nimo_hal/vectors.h"
#include "np.h"
#include "ram.h"
#include "vectors.h"

namespace sim {

void power_on_chip() {
    board::reset_devices();
    np::reset();
    ram::restore();
    board::install_vectors(nimo_hal_vectors, NIMO_HAL_VECTOR_COUNT);
}

}  // namespace sim
