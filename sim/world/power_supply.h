// The device's power supply, for tests of what the persistent store
// survives: it can fail while the internal flash is being programmed, after
// a chosen number of words. The chip then starts again as after any power
// loss, with the flash as the cut left it, and every control client hears of it.
#pragma once

#include <sstream>
#include <string>

#include "chip.h"
#include "verb_table.h"

namespace sim::world {

class PowerSupply {
public:
    PowerSupply(board::Chip& chip, EventSink events);

    // power-cut.
    void register_verbs(VerbTable& table);

private:
    std::string cut(std::istringstream& words);

    board::Chip& chip_;
};

}  // namespace sim::world
