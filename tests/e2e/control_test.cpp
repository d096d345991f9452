// The control socket's verb table as a client finds it: every model's verbs,
// each with its usage.
#include <gtest/gtest.h>

#include "sim_process.h"

namespace {

// Compares whole answer lines from a freshly started simulator in each test, so adding a verb or
// rewording a usage text means changing the expected strings here.
TEST(Control, HelpListsEveryVerb) {
    e2e::SimProcess sim;
    e2e::Control control(sim.control_path());
    // help comes first and the other verbs follow in alphabetical order.
    EXPECT_EQ(control.command("help"),
              "ok help ap encoder fault key level light panel phone pin power-cut request reset station switch");
}

TEST(Control, HelpTellsOneVerbsUsage) {
    e2e::SimProcess sim;
    e2e::Control control(sim.control_path());
    EXPECT_EQ(control.command("help switch"), "ok switch tessarin|status|off|apps|settings: moves the mode switch");
    EXPECT_EQ(control.command("help frobnicate"), "error unknown command: frobnicate");
}

TEST(Control, PowerCutTakesAWordCountOrOff) {
    e2e::SimProcess sim;
    e2e::Control control(sim.control_path());
    EXPECT_EQ(control.command("power-cut 1000000"), "ok");
    EXPECT_EQ(control.command("power-cut off"), "ok");
    // In turn: no argument, a negative count, a number with trailing text, and a word other than
    // off.
    for(const char* wrong : {"power-cut", "power-cut -3", "power-cut 12x", "power-cut on"}) {
        EXPECT_EQ(control.command(wrong), "error power-cut takes a word count N or off") << wrong;
    }
}

}  // namespace
