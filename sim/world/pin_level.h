// How the control protocol names what drives a pin from outside.
#pragma once

#include <optional>
#include <string>

#include "gpio.h"

namespace sim::world {

// "low", "high", "released" (or "release"); nothing for any other word.
std::optional<board::Level> parse_level(const std::string& word);

}  // namespace sim::world
