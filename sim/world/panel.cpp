/*
 * Turns control commands into contact levels on the chip's pins, and reads the status light back
 * from its PWM. A command is checked before it changes anything, then goes through set_key,
 * set_switch or the knob. Keys and position are also recorded under mutex_ before their pins are
 * driven, and the answer to `panel` comes from that record, not from the pins. So a key that still
 * chatters is already reported in its new state.
 */
#include "panel.h"

#include <algorithm>

#include "sim_cpu.h"

namespace sim::world {

namespace {

struct PinRef {
    board::GpioKind kind;
    unsigned pin;
};

// The index of a name is cast to Key and also picks the pin in kKeyPins, so the three must keep
// one order: "start" is index 2, Key::Start and Uulp pin 2.
constexpr std::array<const char*, 3> kKeyNames = {"ok", "back", "start"};
constexpr std::array<const char*, 5> kPositionNames = {"tessarin", "status", "off", "apps", "settings"};
// The panel's wiring is the board's: these pins mirror the firmware's pin
// assignment on purpose, as the PCB's traces do, and change only with it.
constexpr std::array<PinRef, 3> kKeyPins = {{{board::GpioKind::Uulp, 1}, {board::GpioKind::Uulp, 3},
                                             {board::GpioKind::Uulp, 2}}};
// In the order of Position and kPositionNames: "apps" is index 3 and so Ulp pin 6.
constexpr std::array<PinRef, 5> kPositionPins = {{{board::GpioKind::Hp, 50},
                                                  {board::GpioKind::Ulp, 7},
                                                  {board::GpioKind::Uulp, 0},
                                                  {board::GpioKind::Ulp, 6},
                                                  {board::GpioKind::Hp, 51}}};
// Bounds what one command can schedule: a callback per millisecond and one to settle, 101 at most.
constexpr unsigned kMaxBounceMs = 100;
constexpr uint64_t kNsPerMs = 1'000'000;

// Active low: a closed contact pulls the pin to ground, an open one is pulled up.
board::Level contact(bool closed) {
    return closed ? board::Level::Low : board::Level::High;
}

// Gives -1 for a word not in the list. A missing word arrives as an empty string, which matches no
// name, so it is refused the same way.
template<size_t N>
int index_of(const std::array<const char*, N>& names, const std::string& word) {
    auto found = std::find(names.begin(), names.end(), word);
    return found == names.end() ? -1 : static_cast<int>(found - names.begin());
}

}  // namespace

FrontPanel::FrontPanel(board::Chip& chip) : chip_(chip), knob_(chip.gpio) {
    for(PinRef pin : kKeyPins) chip_.gpio.set_external(pin.kind, pin.pin, contact(false));
    set_switch(position_);
}

void FrontPanel::register_verbs(VerbTable& table) {
    table.add("key",
              "ok|back|start press|release [bounce MS]: presses or releases a key, its contact first chattering "
              "for MS milliseconds (at most 100)",
              [this](std::istringstream& words) { return key_command(words); });
    table.add("switch", "tessarin|status|off|apps|settings: moves the mode switch",
              [this](std::istringstream& words) { return switch_command(words); });
    table.add("encoder", "N: turns the encoder's knob by N detents (negative: the other way)",
              [this](std::istringstream& words) { return encoder_command(words); });
    table.add("light", ": the status light's colour and its three PWM duties", [this](std::istringstream&) {
        return light();
    });
    table.add("panel", ": the keys held down and the switch position", [this](std::istringstream&) {
        return state();
    });
}

std::string FrontPanel::key_command(std::istringstream& words) {
    std::string name, action, bounce_word;
    unsigned bounce_ms = 0;
    words >> name >> action;
    // Without a third word the first read fails and bounce_ms stays 0. With one, it must be
    // `bounce` and a number up to 100: `bounce 5` passes, `bounce` alone and `bounce 101` do not.
    if(words >> bounce_word && !(bounce_word == "bounce" && words >> bounce_ms && bounce_ms <= kMaxBounceMs)) {
        return "error key takes ok|back|start press|release [bounce MS up to 100]";
    }
    int key = index_of(kKeyNames, name);
    if(key < 0 || (action != "press" && action != "release")) {
        return "error key takes ok|back|start press|release [bounce MS up to 100]";
    }
    set_key(static_cast<Key>(key), action == "press", bounce_ms);
    return "ok";
}

std::string FrontPanel::switch_command(std::istringstream& words) {
    std::string name;
    words >> name;
    int position = index_of(kPositionNames, name);
    if(position < 0) return "error switch takes tessarin|status|off|apps|settings";
    set_switch(static_cast<Position>(position));
    return "ok";
}

std::string FrontPanel::encoder_command(std::istringstream& words) {
    int steps = 0;
    if(!(words >> steps)) return "error encoder takes a number of steps (negative: the other way)";
    knob_.turn(steps);
    return "ok";
}

std::string FrontPanel::light() const {
    board::Pwm::Rgb rgb = chip_.pwm.light();
    std::ostringstream answer;
    // The panel view reads the words up to the third colour by position, so their order matters to
    // it. unsigned() makes a byte print as a number, not as a character.
    answer << "ok rgb " << unsigned(rgb.red) << ' ' << unsigned(rgb.green) << ' ' << unsigned(rgb.blue) << " duty "
           << chip_.pwm.duty(0) << ' ' << chip_.pwm.duty(2) << ' ' << chip_.pwm.duty(3);
    return answer.str();
}

std::string FrontPanel::state() {
    std::lock_guard guard(mutex_);
    std::string keys;
    for(size_t key = 0; key < keys_down_.size(); key++) {
        // Joined by commas without spaces, as in `ok,start`, so that the list stays one word for a
        // reader that splits at blanks.
        if(keys_down_[key]) keys += (keys.empty() ? "" : ",") + std::string(kKeyNames[key]);
    }
    return "ok keys " + (keys.empty() ? std::string("none") : keys) + " switch " +
           kPositionNames[static_cast<size_t>(position_)];
}

// A bouncing contact chatters for `bounce_ms` (a change every millisecond)
// before it settles in its new state.
void FrontPanel::set_key(Key key, bool down, unsigned bounce_ms) {
    {
        std::lock_guard guard(mutex_);
        keys_down_[static_cast<size_t>(key)] = down;
    }
    PinRef pin = kKeyPins[static_cast<size_t>(key)];
    // Without bounce the contact changes now, so that a reset right after still finds it.
    if(bounce_ms == 0) {
        chip_.gpio.set_external(pin.kind, pin.pin, contact(down));
        return;
    }
    const uint64_t now = cpu::now_ns();
    // The callbacks may run after set_key has returned, so each carries its own copy of the pin
    // and the level.
    auto drive = [this, pin](bool closed) {
        return [this, pin, closed] { chip_.gpio.set_external(pin.kind, pin.pin, contact(closed)); };
    };
    // The first change is already to the new state. A press with bounce 3 closes at 0 ms, opens at
    // 1, closes at 2 and is settled closed at 3.
    for(unsigned ms = 0; ms < bounce_ms; ms++) cpu::at(now + ms * kNsPerMs, drive((ms % 2 == 0) == down));
    cpu::at(now + bounce_ms * kNsPerMs, drive(down));
}

// Break before make: the old position opens before the new one closes.
void FrontPanel::set_switch(Position position) {
    {
        std::lock_guard guard(mutex_);
        position_ = position;
    }
    // Opens the others without asking which was closed. The chosen position's pin is left out, so
    // choosing the same position again does not open its contact in between.
    for(size_t other = 0; other < kPositionPins.size(); other++) {
        if(other != static_cast<size_t>(position)) {
            chip_.gpio.set_external(kPositionPins[other].kind, kPositionPins[other].pin, contact(false));
        }
    }
    PinRef pin = kPositionPins[static_cast<size_t>(position)];
    chip_.gpio.set_external(pin.kind, pin.pin, contact(true));
}

}  // namespace sim::world
