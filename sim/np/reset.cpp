#include "np.h"
#include "security.h"

namespace sim::np {

void clear_failures();

void reset() {
    // The boot record is mapped by the time the firmware first runs.
    boot_record();
    clear_failures();
    reset_processor();
    reset_clocks();
    reset_security();
}

}  // namespace sim::np
