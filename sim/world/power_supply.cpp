/*
 * Arms or disarms a power cut in the chip's flash on the verb's word, and turns the flash's report
 * of a cut into the event power-cut for the control clients.
 */
#include "power_supply.h"

namespace sim::world {

PowerSupply::PowerSupply(board::Chip& chip, EventSink events) : chip_(chip) {
    chip_.flash.on_power_cut([events = std::move(events)] { events("power-cut"); });
}

void PowerSupply::register_verbs(VerbTable& table) {
    table.add("power-cut",
              "N|off: the power fails when the internal flash would program its (N+1)th word from now; the chip "
              "then resets with the flash as the cut left it (event power-cut)",
              [this](std::istringstream& words) { return cut(words); });
}

std::string PowerSupply::cut(std::istringstream& words) {
    std::string word;
    words >> word;
    if(word == "off") {
        chip_.flash.cut_power_after(std::nullopt);
        return "ok";
    }
    try {
        size_t used = 0;
        unsigned long long count = std::stoull(word, &used);
        // stoull stops at the first non-digit and wraps negative numbers, so 12x (2 of 3
        // characters used) and -1 are refused here; no digits or an overflow throws.
        if(used == word.size() && word[0] != '-') {
            chip_.flash.cut_power_after(count);
            return "ok";
        }
    } catch(const std::exception&) {
    }
    return "error power-cut takes a word count N or off";
}

}  // namespace sim::world
