/*
 * Copies the firmware's exception handlers into the simulated core, stopping at the end of the
 * table or of the core's exceptions, whichever comes first.
 */
#include "vectors.h"

namespace sim::board {

namespace {

constexpr unsigned kFirstHandler = 2;

}  // namespace

void install_vectors(const sim::cpu::Handler* table, size_t count) {
    for(unsigned exception = kFirstHandler; exception < count && exception < sim::cpu::kExceptionCount; exception++) {
        if(exception == sim::cpu::kPendSV) continue;
        sim::cpu::set_handler(exception, table[exception]);
    }
}

}  // namespace sim::board
