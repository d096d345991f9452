// tessarin-sim from outside: its boot log, the request line and reset through
// the control socket.
#include <gtest/gtest.h>

#include <cctype>

#include "sim_process.h"

namespace {

// Waits for `event`, skipping others (the device may pulse the line itself).
bool saw_event(e2e::Control& control, const std::string& event) {
    // An empty string from next_event() ends the wait, so the event counts as missing.
    for(std::string line; !(line = control.next_event()).empty();) {
        if(line == event) return true;
    }
    return false;
}

}  // namespace

TEST(SimBoot, TheLogShowsTheServicesAndHooksStarting) {
    e2e::SimProcess sim;
    // The hooks line is logged after the services line, so once it is there both can be checked.
    ASSERT_TRUE(sim.wait_for_log("startup hooks")) << sim.log();
    std::string log = sim.log();
    // The colour reset sequence stands between the log tag and the message.
    const std::string starting = "[I][SvcStartup] \x1b[0mStarting ";
    size_t count = log.find(starting);
    ASSERT_NE(count, std::string::npos) << log;
    count += starting.size();
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(log[count]))) << log;
    // Skips the digits, so the check holds for any number of services; the 11 characters compared
    // are " services" and the line ending.
    EXPECT_EQ(log.compare(log.find_first_not_of("0123456789", count), 11, " services\r\n"), 0) << log;
    EXPECT_LT(log.find("Starting"), log.find("Running")) << log;
    EXPECT_EQ(log.find("[CRASH]"), std::string::npos) << log;
}

TEST(SimBoot, TheHostPullsTheRequestLineLowAndReleasesIt) {
    e2e::SimProcess sim;
    e2e::Control control(sim.control_path());
    ASSERT_TRUE(sim.wait_for_log("startup hooks")) << sim.log();
    EXPECT_EQ(control.command("request low"), "ok");
    // The event is awaited before the level is asked for, so the answer reflects the change.
    EXPECT_TRUE(saw_event(control, "request 0"));
    EXPECT_EQ(control.command("level"), "ok 0");
    EXPECT_EQ(control.command("request release"), "ok");
    EXPECT_TRUE(saw_event(control, "request 1"));
    EXPECT_EQ(control.command("request high"), "error request takes low or release");
}

TEST(SimBoot, ResetRestartsTheFirmwareAndKeepsTheControlConnection) {
    e2e::SimProcess sim;
    e2e::Control control(sim.control_path());
    ASSERT_TRUE(sim.wait_for_log("startup hooks")) << sim.log();
    EXPECT_EQ(control.command("reset"), "ok");
    // The log keeps the text from before the reset, so the second occurrence is the one that
    // proves the restart.
    EXPECT_TRUE(sim.wait_for_log("startup hooks", 2)) << sim.log();
    // Sent on the connection opened before the reset, which shows that it still answers.
    EXPECT_EQ(control.command("pin hp 3 low"), "ok");
    EXPECT_EQ(control.command("pin hp 3 sideways"), "error pin takes hp|ulp|uulp N low|high|released");
    EXPECT_EQ(control.command("frobnicate"), "error unknown command: frobnicate");
    // Refused commands must leave the process running.
    EXPECT_TRUE(sim.running());
}
