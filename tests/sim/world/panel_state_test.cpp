// The panel view's reading of the device's answers and its keys.
#include <gtest/gtest.h>

#include "panel_state.h"

namespace tessarin::panel {
namespace {

// The tests feed PanelState the device's answer lines and check the state it keeps, the view it
// renders and the commands it derives from typed keys. The last panel answer matters to the keys,
// since a held key changes what a capital letter means. This helper keeps only the command of each
// step and drops its wait.
std::vector<std::string> commands(const PanelState& state, std::string_view typed) {
    std::vector<std::string> list;
    for(const Step& step : state.steps_for(typed)) list.push_back(step.command);
    return list;
}

TEST(PanelView, KeysTypedBecomeControlCommands) {
    PanelState state;
    state.read_panel("ok keys back switch status");
    struct Case {
        std::string_view typed;
        std::vector<std::string> commands;
    };
    // A small letter taps a key, while a capital toggles it: back is held in the answer above, so
    // B releases it, and start is not, so S presses it. Unknown characters and the up arrow give
    // no step.
    const Case cases[] = {
        {"o", {"key ok press", "key ok release"}},
        {"B", {"key back release"}},  // held: let go
        {"S", {"key start press"}},
        {"4", {"switch apps"}},
        {"\033[D\033[C", {"encoder -1", "encoder 1"}},
        {",.", {"encoder -1", "encoder 1"}},
        {"x9\033[A", {}},
    };
    for(const Case& c : cases) EXPECT_EQ(commands(state, c.typed), c.commands) << c.typed;
    EXPECT_EQ(state.steps_for("o").front().then_wait_ms, 100);  // held past the debounce
}

TEST(PanelView, ReadsTheLightAndThePanel) {
    PanelState state;
    state.read_light("ok rgb 255 128 0 duty 59765 30000 0");
    state.read_panel("ok keys ok,start switch settings");
    EXPECT_TRUE(state.connected);
    EXPECT_EQ(state.red, 255);
    EXPECT_EQ(state.green, 128);
    EXPECT_EQ(state.keys, "ok,start");
    EXPECT_EQ(state.position, "settings");
    std::string view = state.render();
    EXPECT_NE(view.find("\033[48;2;255;128;0m"), std::string::npos);
    // 255, 128 and 0 in hexadecimal; the duty figures in the answer do not enter the colour.
    EXPECT_NE(view.find("#FF8000"), std::string::npos);
    state.read_light("error no answer");
    EXPECT_FALSE(state.connected);
}

}  // namespace
}  // namespace tessarin::panel
