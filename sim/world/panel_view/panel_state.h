// What the panel view shows and what the keys typed at it do, apart from the
// terminal and the socket so that it can be checked on its own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessarin::panel {

// One control command, then how long to wait before the next (a tap holds its key).
struct Step {
    std::string command;
    int then_wait_ms = 0;
};

class PanelState {
public:
    // The control socket's answers to "light" and "panel".
    void read_light(const std::string& answer);
    void read_panel(const std::string& answer);

    // The whole view, drawn from the top left corner of the screen.
    std::string render() const;

    // The commands for what was typed: o b s tap a key, O B S hold or let go,
    // 1-5 the switch, arrows or , . the encoder. Other bytes do nothing.
    std::vector<Step> steps_for(std::string_view typed) const;

    int red = 0, green = 0, blue = 0;
    std::string keys = "none";
    std::string position = "?";
    bool connected = false;
};

}  // namespace tessarin::panel
