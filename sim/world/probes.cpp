/*
 * Lets control clients drive one of the chip's pins from outside and reset the processor. pin()
 * checks its words before it touches the GPIO block, while reset() goes to the simulated CPU and
 * needs no chip object.
 */
#include "probes.h"

#include "pin_level.h"
#include "sim_cpu.h"

namespace sim::world {

namespace {

bool parse_kind(const std::string& word, board::GpioKind* kind) {
    if(word == "hp") *kind = board::GpioKind::Hp;
    else if(word == "ulp") *kind = board::GpioKind::Ulp;
    else if(word == "uulp") *kind = board::GpioKind::Uulp;
    else return false;
    return true;
}

std::string reset() {
    cpu::request_reset();
    return "ok";
}

}  // namespace

void Probes::register_verbs(VerbTable& table) {
    table.add("pin", "hp|ulp|uulp N low|high|released: drives an input pin from outside",
              [this](std::istringstream& words) { return pin(words); });
    table.add("reset", ": a chip reset; the firmware starts again from main", [](std::istringstream&) {
        return reset();
    });
}

std::string Probes::pin(std::istringstream& words) {
    std::string kind_word, level_word;
    unsigned pin = 0;
    words >> kind_word >> pin >> level_word;
    board::GpioKind kind;
    std::optional<board::Level> level = parse_level(level_word);
    // A pin number that is no number fails the stream. kind has no value until parse_kind
    // succeeds, so it must be read only past this check.
    if(!words || !parse_kind(kind_word, &kind) || !level) return "error pin takes hp|ulp|uulp N low|high|released";
    chip_.gpio.set_external(kind, pin, *level);
    return "ok";
}

}  // namespace sim::world
