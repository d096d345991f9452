// What a developer's bench reaches on the chip besides the cable and the panel:
// any input pin, driven from outside, and the chip's reset line.
#pragma once

#include <sstream>
#include <string>

#include "chip.h"
#include "verb_table.h"

namespace sim::world {

class Probes {
public:
    explicit Probes(board::Chip& chip) : chip_(chip) {}

    // pin, reset.
    void register_verbs(VerbTable& table);

private:
    std::string pin(std::istringstream& words);

    board::Chip& chip_;
};

}  // namespace sim::world
