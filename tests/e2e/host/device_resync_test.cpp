// Re-synchronisation on the host's request: what it keeps, and what a host
// that asks for it and then says nothing gets.
#include <gtest/gtest.h>

#include "device_link.h"

namespace tessarin::host::e2e_link {
namespace {

using HostResync = SyncedDevice;

TEST_F(HostResync, KeepsReadyStateAndTrafficResumes) {
    link->open(9);
    ASSERT_TRUE(logged("OTHER side ready: Debug", 0));
    for(uint8_t channel : kBuiltInChannels) ASSERT_TRUE(link->wait_peer_ready(channel, kLogTimeout));
    const auto device_channels = link->peer_channels();
    const LinkStats before = link->stats();

    // Channels that no built-in service sends on, so that the device stays quiet.
    const uint8_t announced[] = {2 /* WifiData */, 5 /* Ble */, 6 /* CryptoBackup */};
    for(uint8_t round = 0; round < 3; round++) {
        SCOPED_TRACE("re-synchronisation " + std::to_string(round + 1));
        ASSERT_TRUE(link->resync(kSyncTimeout)) << link->last_error() << "\n" << sim.log();
        EXPECT_EQ(link->peer_channels(), device_channels);
        // Frames from the host are read where they begin again.
        size_t dropped = count(kNoCallback);
        ASSERT_EQ(link->send_unchecked(9, std::vector<uint8_t>{round, 0x42}, kSendTimeout), 2u);
        EXPECT_TRUE(logged(kNoCallback, dropped));
        ASSERT_TRUE(link->send_raw_frame(ready_frame(announced[round]), kSendTimeout));
        EXPECT_TRUE(logged("OTHER side ready: " + channel_name(announced[round]) + "\r", 0));
    }

    // Neither side announced again: the host's one ready message stands, and
    // the device sent no frame after its first announcements.
    LinkStats after = link->stats();
    EXPECT_EQ(after.handshakes, before.handshakes + 3);
    EXPECT_EQ(after.frames_rx, before.frames_rx);
    EXPECT_EQ(after.frames_tx, before.frames_tx + 6);
    EXPECT_EQ(count("OTHER side ready: Debug"), 1u) << sim.log();
    EXPECT_EQ(link->peer_channels(), device_channels);
    EXPECT_EQ(after.bad_check + after.bad_size + after.meta_errors + after.handshake_failures, 0u);
    EXPECT_TRUE(sim.running());
    expect_no_link_failure(sim);
}

TEST_F(HostResync, SilentHostFailsTheLinkAfterASecond) {
    // Once the device has announced its channels it has nothing more to send;
    // this host hears nothing from then on, so it never answers the device's leaders.
    for(uint8_t channel : kBuiltInChannels) ASSERT_TRUE(link->wait_peer_ready(channel, kLogTimeout));
    link->stop_reading();
    e2e::Control control(sim.control_path());
    auto asked = std::chrono::steady_clock::now();
    ASSERT_EQ(control.command("request low"), "ok");
    ASSERT_EQ(control.command("request release"), "ok");
    ASSERT_TRUE(sim.wait_for_log("Externally requested sync failed", 1, kLogTimeout)) << sim.log();
    auto took = std::chrono::steady_clock::now() - asked;
    // The device gives its first phase a second; it cannot give up sooner.
    EXPECT_GE(took, 900ms);
    std::string log = sim.log();
    EXPECT_EQ(e2e::count_of(log, kCorrupted), 0u) << log;
    EXPECT_EQ(e2e::count_of(log, "[CRASH]"), 0u) << log;
    EXPECT_TRUE(sim.running());
    // The host's own attempt, started by the line's edge, found no leader either.
    EXPECT_TRUE(link->wait_state(LinkState::NotSynced, kLogTimeout)) << state_name(link->state());
}

}  // namespace
}  // namespace tessarin::host::e2e_link
