// tessarin-host --trace: every frame on the link, one line on standard error.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "device_link.h"

namespace tessarin::host::e2e_link {
namespace {

// Standard output goes away: the trace is on standard error alone.
e2e::CommandOutput run_stderr(const std::string& command) {
    return e2e::run_command(command + " 2>&1 >/dev/null");
}

std::vector<std::string> lines_starting(const std::string& text, const std::string& start) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for(std::string line; std::getline(stream, line);) {
        if(line.rfind(start, 0) == 0) lines.push_back(line);
    }
    return lines;
}

std::string trace_line(const char* direction, const RawFrame& frame) {
    char text[96];
    std::snprintf(text, sizeof text, "%s ch %u %s size %u check 0x%04X", direction, frame[0],
                  channel_name(frame[0]).c_str(), frame[1] | frame[2] << 8,
                  frame[kCheckOffset] | frame[kCheckOffset + 1] << 8);
    return text;
}

// A fresh device, so that its ready frames come to this run of the tool.
TEST(ToolTrace, TracesReadyFramesAndARawSend) {
    e2e::SimProcess sim;
    std::string command = std::string(TESSARIN_HOST_PROGRAM) + " --link " + sim.link_path() + " --control " +
                          sim.control_path() + " --timeout 20000 --trace raw Debug --force --send 01FE --wait 300";
    e2e::CommandOutput run = run_stderr(command);
    ASSERT_EQ(run.status, 0) << run.text << "\n" << sim.log();

    std::vector<std::string> expected_rx;
    for(uint8_t channel : kBuiltInChannels) expected_rx.push_back(trace_line("rx", ready_frame(channel)));
    std::vector<std::string> rx = lines_starting(run.text, "rx ");
    std::sort(expected_rx.begin(), expected_rx.end());
    std::sort(rx.begin(), rx.end());
    EXPECT_EQ(rx, expected_rx) << run.text;

    // The host's ready message for the channel, then the payload. The first
    // line is also written out, so that a slip shared by this test's frame
    // builder and the tool cannot pass unseen.
    std::vector<std::string> tx = lines_starting(run.text, "tx ");
    ASSERT_EQ(tx.size(), 2u) << run.text;
    EXPECT_EQ(tx[0], "tx ch 10 Meta size 2 check 0x29B1");
    EXPECT_EQ(tx[0], trace_line("tx", ready_frame(9)));
    EXPECT_EQ(tx[1], trace_line("tx", valid_frame(9, {0x01, 0xFE})));

    ASSERT_TRUE(sim.wait_for_log("OTHER side ready: Debug", 1, kLogTimeout)) << sim.log();
    EXPECT_TRUE(sim.wait_for_log(kNoCallback, 1, kLogTimeout)) << sim.log();
    expect_no_link_failure(sim);
}

}  // namespace
}  // namespace tessarin::host::e2e_link
