#include "np.h"
#include "nwp.h"
#include "security.h"

namespace sim::np {

void clear_failures();

void reset() {
    // The boot record is mapped by the time the firmware first runs.
    boot_record();
    clear_failures();
    stop_processor();
    reset_processor();
    forget_profiles();
    forget_results();
    forget_callbacks();
    reset_clocks();
    reset_security();
}

}  // namespace sim::np
