// What every security call checks before the processor takes it.
#include "np.h"
#include "security.h"

namespace sim::np {

std::optional<sl_status_t> refuse_security_call(const char* call) {
    if(auto failure = take_failure(call)) return failure;
    if(!processor().running) return SL_STATUS_NOT_INITIALIZED;
    return std::nullopt;
}

}  // namespace sim::np
