// The device's front panel as a person uses it: three keys (with the bounce of
// real contacts if asked), the five-position mode switch, the rotary encoder's
// knob, and the status light to look at. The keys and the switch pull their
// pins low when active; the knob drives its two phase pins. Commands come from
// the control socket's threads.
#pragma once

#include <array>
#include <mutex>
#include <sstream>
#include <string>

#include "chip.h"
#include "rotary_encoder.h"
#include "verb_table.h"

namespace sim::world {

class FrontPanel {
public:
    explicit FrontPanel(board::Chip& chip);

    // key, switch, encoder, light, panel.
    void register_verbs(VerbTable& table);

private:
    enum class Key { Ok, Back, Start, Count };
    enum class Position { Tessarin, Status, Off, Apps, Settings, Count };

    std::string key_command(std::istringstream& words);
    std::string switch_command(std::istringstream& words);
    std::string encoder_command(std::istringstream& words);
    std::string light() const;
    std::string state();

    void set_key(Key key, bool down, unsigned bounce_ms);
    void set_switch(Position position);

    board::Chip& chip_;
    RotaryEncoder knob_;
    std::mutex mutex_;
    std::array<bool, static_cast<size_t>(Key::Count)> keys_down_{};
    Position position_ = Position::Tessarin;
};

}  // namespace sim::world
