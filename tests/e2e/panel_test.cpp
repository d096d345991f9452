// The front panel through the control socket: keys, switch and encoder.
#include <gtest/gtest.h>

#include "sim_process.h"

namespace {

TEST(Panel, CommandsAndTheirErrors) {
    e2e::SimProcess sim;
    e2e::Control control(sim.control_path());
    struct Case {
        const char* command;
        const char* answer;
    };
    // The rows run in order on one simulator, so each panel answer sums up the rows before it:
    // after ok is released, only start is still held. Bounce is accepted at 10 and refused at 500,
    // above the limit of 100.
    const Case cases[] = {
        {"panel", "ok keys none switch tessarin"},
        {"key ok press", "ok"},
        {"key start press bounce 10", "ok"},
        {"panel", "ok keys ok,start switch tessarin"},
        {"key ok release", "ok"},
        {"switch apps", "ok"},
        {"panel", "ok keys start switch apps"},
        {"encoder -2", "ok"},
        {"key menu press", "error key takes ok|back|start press|release [bounce MS up to 100]"},
        {"key ok press bounce 500", "error key takes ok|back|start press|release [bounce MS up to 100]"},
        {"switch middle", "error switch takes tessarin|status|off|apps|settings"},
        {"encoder many", "error encoder takes a number of steps (negative: the other way)"},
    };
    // A wrong answer does not end the loop, and the command is printed to tell the rows apart.
    for(const Case& c : cases) EXPECT_EQ(control.command(c.command), c.answer) << c.command;
}

TEST(Panel, TheSwitchPullsOnlyItsPositionLow) {
    e2e::SimProcess sim;
    e2e::Control control(sim.control_path());
    ASSERT_EQ(control.command("switch status"), "ok");
    // The second command replaces the first position, so the panel must name settings alone.
    ASSERT_EQ(control.command("switch settings"), "ok");
    EXPECT_EQ(control.command("panel"), "ok keys none switch settings");
}

}  // namespace
