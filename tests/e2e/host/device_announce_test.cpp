// What a freshly started device sends the host of its first handshake: one
// ready frame per channel its services open, and nothing else; and what it
// makes of a host that stops reading them.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <thread>

#include "cli.h"
#include "device_link.h"

namespace tessarin::host::e2e_link {
namespace {

TEST(DeviceAnnouncements, ExpectedReadyFrameIsTheWireExample) {
    RawFrame frame = ready_frame(5);
    EXPECT_EQ(std::vector<uint8_t>(frame.begin(), frame.begin() + 5), (std::vector<uint8_t>{0x0A, 0x02, 0x00, 0x00, 0x05}));
    EXPECT_EQ(frame[1022], 0x95);
    EXPECT_EQ(frame[1023], 0x29);
    // And the host library agrees, byte for byte over the covered bytes and check.
    RawFrame library = encode_frame(kMetaChannel, ready_message(5));
    EXPECT_TRUE(std::equal(frame.begin(), frame.begin() + 5, library.begin()));
    EXPECT_TRUE(std::equal(frame.begin() + kCheckOffset, frame.end(), library.begin() + kCheckOffset));
}

TEST(DeviceAnnouncements, ReadyFramesForExactlyTheBuiltInChannels) {
    e2e::SimProcess sim;
    auto link = connect_link(sim);
    ASSERT_TRUE(link) << "the device does not listen";
    std::mutex lock;
    std::vector<FrameTrace> received;
    std::vector<uint8_t> announced;
    link->set_trace([&](const FrameTrace& trace) {
        std::lock_guard guard(lock);
        if(trace.direction == Direction::Rx) received.push_back(trace);
    });
    link->set_listener([&](const LinkEvent& event) {
        std::lock_guard guard(lock);
        if(event.kind == LinkEvent::Kind::PeerReady) announced.push_back(event.channel);
    });
    ASSERT_TRUE(link->sync(kSyncTimeout)) << link->last_error() << "\n" << sim.log();
    for(uint8_t channel : kBuiltInChannels) {
        EXPECT_TRUE(link->wait_peer_ready(channel, kLogTimeout)) << "channel " << int(channel) << "\n" << sim.log();
    }
    // Services open their channels as they start, so a ready frame for any
    // other channel would follow at once; give it time to show.
    std::this_thread::sleep_for(500ms);

    std::lock_guard guard(lock);
    ASSERT_EQ(received.size(), kBuiltInChannels.size()) << sim.log();
    std::set<uint8_t> expected(kBuiltInChannels.begin(), kBuiltInChannels.end());
    EXPECT_EQ(std::set<uint8_t>(announced.begin(), announced.end()), expected);
    EXPECT_EQ(announced.size(), kBuiltInChannels.size()) << "a channel announced twice";
    // Each frame is the one expected for its channel: header, then (through
    // the announcement it made) type and id, then the check value it carried.
    for(size_t i = 0; i < received.size() && i < announced.size(); i++) {
        RawFrame frame = ready_frame(announced[i]);
        SCOPED_TRACE("frame " + std::to_string(i) + ", channel " + std::to_string(announced[i]));
        EXPECT_EQ(received[i].fault, FrameFault::None);
        EXPECT_EQ(received[i].channel, frame[0]);
        EXPECT_EQ(received[i].size, frame[1] | frame[2] << 8);
        EXPECT_EQ(received[i].check, frame[kCheckOffset] | frame[kCheckOffset + 1] << 8);
    }
    LinkStats stats = link->stats();
    EXPECT_EQ(stats.meta_errors + stats.unknown_channel + stats.unannounced + stats.bad_check + stats.bad_size, 0u);
    std::string log = sim.log();
    EXPECT_EQ(e2e::count_of(log, "THIS side ready: "), kBuiltInChannels.size()) << log;
    for(uint8_t channel : kBuiltInChannels) {
        EXPECT_EQ(e2e::count_of(log, "THIS side ready: " + channel_name(channel) + "\r"), 1u) << log;
    }
    expect_no_link_failure(sim);
}

// The device's first frames are its ready messages; a host that reads the
// handshake but none of them, nor anything after, holds the device's
// transmitter once the host's end of the cable is full. The ready messages
// alone fit there, so the host opens the command line and has the device
// talk.
TEST(DeviceAnnouncements, HostThatStopsReadingIsDeclaredDead) {
    e2e::SimProcess sim;
    auto link = connect_link(sim);
    ASSERT_TRUE(link) << "the device does not listen";
    link->open(cli::kChannel);
    link->stop_reading();  // takes effect at the end of the coming handshake
    ASSERT_TRUE(link->sync(kSyncTimeout)) << link->last_error() << "\n" << sim.log();
    ASSERT_TRUE(sim.wait_for_log("OTHER side ready: Cli", 1, kLogTimeout)) << sim.log();
    ASSERT_GT(link->send_unchecked(cli::kChannel, cli::encode_spawn(), kSendTimeout), 0u);
    const std::string commands = "device_info\rdevice_info\rdevice_info\r";
    for(const auto& message : cli::encode_data_messages(std::span(reinterpret_cast<const uint8_t*>(commands.data()),
                                                                  commands.size()))) {
        ASSERT_GT(link->send_unchecked(cli::kChannel, message, kSendTimeout), 0u);
    }
    ASSERT_TRUE(sim.wait_for_log("Other side has died", 1, kLogTimeout)) << sim.log();
    // The device's own clock: from handing its first ready frame over to
    // giving up on it. Its log stamps are in ticks of a millisecond.
    std::string log = sim.log();
    long sent = log_tick(log, "THIS side ready: ");
    long died = log_tick(log, "Other side has died");
    ASSERT_GE(sent, 0) << log;
    ASSERT_GE(died, 0) << log;
    EXPECT_GE(died - sent, 950) << log;
    EXPECT_LE(died - sent, 3000) << log;
    EXPECT_EQ(e2e::count_of(log, "[CRASH]"), 0u) << log;
}

}  // namespace
}  // namespace tessarin::host::e2e_link
