// The host's link against the simulated device, in real time: the handshake
// races real timers on both sides, as it does against the chip.
#include <gtest/gtest.h>


#include "link.h"
#include "sim_process.h"

namespace tessarin::host {
namespace {

using namespace std::chrono_literals;

void expect_link_healthy(const e2e::SimProcess& sim) {
    std::string log = sim.log();
    for(const char* failure : {"Corrupted frame received", "Other side has died", "Externally requested sync failed",
                               "[CRASH]"}) {
        EXPECT_EQ(log.find(failure), std::string::npos) << failure << "\n" << log;
    }
}

TEST(HostLinkOnSim, HandshakeOnRequestThenHostResync) {
    e2e::SimProcess sim;
    auto link = Link::connect(sim.link_path(), sim.control_path());
    ASSERT_TRUE(link->sync(10s)) << link->last_error() << "\n" << sim.log();
    EXPECT_GE(link->stats().device_requests, 1u);
    link->open(kDataChannelCount - 1);  // Debug: no service has it; the device just notes it
    // The device announces its services' channels after the handshake; the
    // host asks for its own handshakes once the link is quiet.
    for(uint8_t channel : {0, 3, 4}) ASSERT_TRUE(link->wait_peer_ready(channel, 10s)) << sim.log();

    ASSERT_TRUE(link->resync(5s)) << link->last_error() << "\n" << sim.log();
    ASSERT_TRUE(link->resync(5s)) << "the device re-arms its request line after each handshake: " << link->last_error()
                                  << "\n" << sim.log();
    LinkStats stats = link->stats();
    EXPECT_EQ(stats.handshakes, 3u);
    EXPECT_EQ(stats.bad_check + stats.bad_size + stats.meta_errors, 0u);
    EXPECT_TRUE(sim.running());
    expect_link_healthy(sim);
}

// A second host session finds the device synchronised and asks for a handshake itself.
TEST(HostLinkOnSim, ToolSynchronisesTwice) {
    e2e::SimProcess sim;
    std::string command = std::string(TESSARIN_HOST_PROGRAM) + " --link " + sim.link_path() + " --control " +
                          sim.control_path() + " --timeout 10000 link 2>&1";
    std::string first = e2e::run_command(command).text;
    EXPECT_NE(first.find("link: synchronised (handshake asked for by the device)"), std::string::npos) << first;
    std::string second = e2e::run_command(command).text;
    EXPECT_NE(second.find("link: synchronised (re-synchronised on the host's request)"), std::string::npos)
        << second << "\n" << sim.log();
    EXPECT_TRUE(sim.running());
    expect_link_healthy(sim);
}

}  // namespace
}  // namespace tessarin::host
