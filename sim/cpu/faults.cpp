// Synchronous faults: an access the memory system refused is taken at once,
// in the middle of the code that made it, and that code never goes on.
#include <utility>

#include "core_state.h"

namespace sim::cpu {

using namespace core_state;

namespace {

FaultRoute route;

// The HardFault handler (or NMI's) faulting in its turn: the core locks up.
bool locks_up(unsigned exception) {
    return exception == kHardFault && (ipsr() == kHardFault || ipsr() == kNmi);
}

}  // namespace

void set_fault_route(FaultRoute new_route) {
    route = std::move(new_route);
}

void access_fault(const AccessFault& fault) {
    unsigned exception = route ? route(fault) : kHardFault;
    if(!locks_up(exception)) take_now(exception);
    halt();
}

}  // namespace sim::cpu
