// For tests of the crash path, never for the product: the `fault` verb makes
// the simulated processor run code that fails in one of the ways firmware
// can (a bad pointer, a register address where no device answers, a failed
// check), in the handler of an interrupt line the chip leaves unused.
#pragma once

#include "verb_table.h"

namespace sim::world {

class FaultTrigger {
public:
    // fault.
    void register_verbs(VerbTable& table);
};

}  // namespace sim::world
