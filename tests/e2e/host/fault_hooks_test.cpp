// The host library's fault-injection hooks do what the device tests rely on.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "device_link.h"

namespace tessarin::host::e2e_link {
namespace {

// Armed before the handshake, the host reads the handshake through and then
// nothing more: it still writes, but it can no longer hear the device's
// leaders, so the next re-synchronisation fails. The device fails too: its
// announcements, unread, fill the host's 4 KiB end of the cable, so its
// transmission stalls and it takes the host for dead.
TEST(FaultHooks, StopReadingArmedBeforeSyncStopsRightAfterTheHandshake) {
    e2e::SimProcess sim;
    auto link = connect_link(sim);
    ASSERT_TRUE(link) << "the device does not listen";
    link->stop_reading();
    ASSERT_TRUE(link->sync(kSyncTimeout)) << link->last_error() << "\n" << sim.log();

    ASSERT_TRUE(link->send_raw_frame(ready_frame(9), kSendTimeout));
    EXPECT_TRUE(sim.wait_for_log("OTHER side ready: Debug", 1, kLogTimeout)) << sim.log();

    EXPECT_FALSE(link->resync(kSyncTimeout));
    EXPECT_NE(link->last_error().find("0x55"), std::string::npos) << link->last_error();
    EXPECT_TRUE(sim.wait_for_log("Other side has died", 1, kLogTimeout)) << sim.log();
    EXPECT_EQ(link->stats().frames_rx, 0u);
    EXPECT_EQ(e2e::count_of(sim.log(), "[CRASH]"), 0u) << sim.log();
}

// A raw frame goes out byte for byte, whatever it says: the device's dump of
// it is the frame itself.
TEST(FaultHooks, RawFrameGoesOutAsItIs) {
    e2e::SimProcess sim;
    auto link = connect_link(sim);
    ASSERT_TRUE(link) << "the device does not listen";
    std::mutex lock;
    std::vector<FrameTrace> sent;
    link->set_trace([&](const FrameTrace& trace) {
        std::lock_guard guard(lock);
        if(trace.direction == Direction::Tx) sent.push_back(trace);
    });
    ASSERT_TRUE(link->sync(kSyncTimeout)) << link->last_error() << "\n" << sim.log();
    RawFrame frame;
    for(size_t i = 0; i < frame.size(); i++) frame[i] = static_cast<uint8_t>(0xFF - i * 3);
    frame[1] = 0xFF;  // data_size 0xFFxx and a check value that fails: the dump keeps the payload out
    ASSERT_TRUE(link->send_raw_frame(frame, kSendTimeout));
    ASSERT_TRUE(sim.wait_for_log(kCorrupted, 1, kLogTimeout)) << sim.log();
    EXPECT_NE(sim.log().find(withheld_frame_dump(frame)), std::string::npos)
        << withheld_frame_dump(frame) << "\n" << sim.log();
    std::lock_guard guard(lock);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].channel, frame[0]);
    EXPECT_EQ(sent[0].size, frame[1] | frame[2] << 8);
    EXPECT_EQ(sent[0].check, frame[kCheckOffset] | frame[kCheckOffset + 1] << 8);
    EXPECT_EQ(sent[0].fault, FrameFault::Size);
}

}  // namespace
}  // namespace tessarin::host::e2e_link
