// tessarin-host ble against tessarin-sim, with no phone on the air: the
// system requests, the services' start and the host's updates, each answered
// by the device.
#include <gtest/gtest.h>

#include <string>

#include "device_link.h"

namespace tessarin::host::e2e_link {
namespace {

class BleHost : public ::testing::Test {
protected:
    void SetUp() override {
        // The wait comes first because the skip below counts lines in the log so far: read too
        // early, a firmware that has the service would look as if it had none.
        ASSERT_TRUE(sim.wait_for_log("startup hooks", 1, kLogTimeout)) << sim.log();
        if(e2e::count_of(sim.log(), "Starting service Ble") == 0) GTEST_SKIP() << "the firmware has no BLE service";
    }
    void TearDown() override { expect_no_link_failure(sim); }

    // Runs the program anew on each call, so nothing in its memory carries over to the next.
    // `input` is printf's format inside single quotes: a quote or a percent sign in it would not
    // arrive as written.
    e2e::CommandOutput tool(const std::string& words, const std::string& input = "") const {
        return e2e::run_command("printf '" + input + "' | " + std::string(TESSARIN_HOST_PROGRAM) + " --link " +
                                sim.link_path() + " --control " + sim.control_path() + " --timeout 20000 " + words +
                                " 2>&1");
    }
    // The match is exact and takes in stderr, so an empty `text` means the command printed nothing
    // at all.
    void expect_says(const std::string& words, const std::string& text, int status = 0) const {
        e2e::CommandOutput output = tool(words);
        EXPECT_EQ(output.text, text) << words << "\n" << sim.log();
        EXPECT_EQ(output.status, status) << words;
    }

    e2e::SimProcess sim;
};

TEST_F(BleHost, TheStateIsResetUntilEveryServiceIsRegisteredThenReady) {
    // Must precede `ble init`, after which the state reads ready.
    expect_says("ble state", "state reset\n");
    expect_says("ble init serial SN-0042-7781 level 80", "state ready\n");
    expect_says("ble forget", "no bond\n");
    expect_says("ble enable", "");
    expect_says("ble state", "state ready\n");
    expect_says("ble disable", "");
    expect_says("ble enable", "");
}

TEST_F(BleHost, UpdatesWithNoPhoneConnectedAreApplied) {
    expect_says("ble init", "state ready\n");
    expect_says("ble battery level 42 status 010203", "");
    expect_says("ble info serial 000000000042 software 1.0.1", "");
    e2e::CommandOutput serial = tool("ble serial --wait 200", std::string(300, 'x'));
    EXPECT_EQ(serial.text, "") << sim.log();
    EXPECT_EQ(serial.status, 0);
    // The shell's printf turns the backslash and n into a newline, so six bytes are piped in.
    e2e::CommandOutput hm10 = tool("ble serial hm10 --wait 200", "hello\\n");
    EXPECT_EQ(hm10.text, "") << sim.log();
    EXPECT_EQ(hm10.status, 0);
}

}  // namespace
}  // namespace tessarin::host::e2e_link
