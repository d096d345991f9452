/*
 * Turns a pin level's word into the board's Level by exact, case-sensitive match; an empty word
 * gives nothing.
 */
#include "pin_level.h"

namespace sim::world {

std::optional<board::Level> parse_level(const std::string& word) {
    if(word == "low") return board::Level::Low;
    if(word == "high") return board::Level::High;
    if(word == "released" || word == "release") return board::Level::Released;
    return std::nullopt;
}

}  // namespace sim::world
