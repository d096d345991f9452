// The front panel end to end: the host's light commands and input events
// through tessarin-host, the panel through the control socket.
#include <gtest/gtest.h>

#include <future>
#include <string>

#include "device_link.h"

namespace tessarin::host::e2e_link {
namespace {

std::string run_tool(const e2e::SimProcess& sim, const std::string& arguments) {
    std::string command = std::string(TESSARIN_HOST_PROGRAM) + " --link " + sim.link_path() + " --control " +
                          sim.control_path() + " --timeout 20000 " + arguments + " 2>&1";
    return e2e::run_command(command).text;
}

// Waits until the light's answer begins with `answer`.
bool light_becomes(e2e::Control& control, const std::string& answer) {
    auto deadline = std::chrono::steady_clock::now() + kLogTimeout;
    while(std::chrono::steady_clock::now() < deadline) {
        if(control.command("light").rfind(answer, 0) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST(PanelTool, HostLightCommandsReachTheLight) {
    e2e::SimProcess sim;
    e2e::Control control(sim.control_path());
    EXPECT_EQ(run_tool(sim, "lights preset static FF0000"), "");
    EXPECT_TRUE(light_becomes(control, "ok rgb 255 0 0 duty 59765 0 0")) << control.command("light");
    // Malformed commands leave the light as it was.
    EXPECT_EQ(run_tool(sim, "raw StatusLights --force --send 0500000000000000 --send 0000FF0002000000 --wait 200"), "");
    EXPECT_EQ(run_tool(sim, "lights brightness 0.5"), "");
    EXPECT_TRUE(light_becomes(control, "ok rgb 60 0 0 duty 14062 0 0")) << control.command("light");
    EXPECT_EQ(control.command("light"), "ok rgb 60 0 0 duty 14062 0 0");
    expect_no_link_failure(sim);
}

TEST(PanelTool, KeysSwitchAndEncoderArriveAsInputEvents) {
    e2e::SimProcess sim;
    e2e::Control control(sim.control_path());
    auto events = std::async(std::launch::async, [&] { return run_tool(sim, "input --wait 4000"); });
    // The input service announces its channel once the host has synchronised; from then on it reads the keys.
    ASSERT_TRUE(sim.wait_for_log("OTHER side ready: Input", 1, kLogTimeout)) << sim.log();
    ASSERT_TRUE(sim.wait_for_log("THIS side ready: Input", 1, kLogTimeout)) << sim.log();
    // Each change held as long as a hand holds a key, well past the debounce
    // even when the device shares a busy machine.
    constexpr auto kHeld = std::chrono::milliseconds(200);
    ASSERT_EQ(control.command("key back press"), "ok");
    std::this_thread::sleep_for(kHeld);
    ASSERT_EQ(control.command("key back release"), "ok");
    std::this_thread::sleep_for(kHeld);
    ASSERT_EQ(control.command("switch apps"), "ok");
    std::this_thread::sleep_for(kHeld);
    ASSERT_EQ(control.command("encoder -2"), "ok");
    std::string output = events.get();
    // The switch stood at Tessarin from the start: reported twice when the host opened the channel,
    // the position read at power-on and the one read then.
    const std::string expected[] = {"switch Tessarin\n", "button Back press\n", "button Back release\n",
                                    "switch Apps\n", "encoder -"};
    size_t at = 0;
    for(const std::string& line : expected) {
        size_t found = output.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "in:\n" << output << "\n" << sim.log();
        at = found + line.size();
    }
    EXPECT_EQ(e2e::count_of(output, "switch Tessarin"), 2u) << output;
    EXPECT_EQ(e2e::count_of(output, "switch Apps"), 1u) << output;
    // A movement is reported as soon as the counter leaves rest, then once per
    // velocity window: the turn may come in more than one event, never lost.
    int turned = 0;
    for(size_t line = output.find("encoder "); line != std::string::npos; line = output.find("encoder ", line + 1)) {
        turned += std::stoi(output.substr(line + 8));
    }
    EXPECT_EQ(turned, -2) << output;
    expect_no_link_failure(sim);
}


TEST(PanelTool, OkAndBackTogetherGiveOksEventFirst) {
    e2e::SimProcess sim;
    e2e::Control control(sim.control_path());
    auto events = std::async(std::launch::async, [&] { return run_tool(sim, "input --wait 3000"); });
    ASSERT_TRUE(sim.wait_for_log("THIS side ready: Input", 1, kLogTimeout)) << sim.log();
    // Back goes down first, within the same debounce pass as Ok.
    ASSERT_EQ(control.command("key back press"), "ok");
    ASSERT_EQ(control.command("key ok press"), "ok");
    std::string output = events.get();
    size_t ok = output.find("button Ok press");
    size_t back = output.find("button Back press");
    ASSERT_NE(ok, std::string::npos) << output;
    ASSERT_NE(back, std::string::npos) << output;
    EXPECT_LT(ok, back) << output;
}

// Start held while the device starts and no host answers: the update hook
// blinks orange, then shows steady red until a host synchronises.
TEST(PanelTool, StartHeldAtStartUpShowsTheUpdateLight) {
    e2e::SimProcess sim;
    e2e::Control control(sim.control_path());
    ASSERT_EQ(control.command("key start press"), "ok");
    ASSERT_EQ(control.command("reset"), "ok");
    EXPECT_TRUE(light_becomes(control, "ok rgb 255 165 0 duty 59765 38671 0")) << control.command("light");
    EXPECT_TRUE(light_becomes(control, "ok rgb 255 0 0 duty 59765 0 0")) << control.command("light");
    // A host synchronises: the light goes off (its outputs stop; the duties stay as they were).
    EXPECT_EQ(run_tool(sim, "link --wait 200").find("link: synchronised"), 0u);
    EXPECT_TRUE(light_becomes(control, "ok rgb 0 0 0 ")) << control.command("light");
}

}  // namespace
}  // namespace tessarin::host::e2e_link
