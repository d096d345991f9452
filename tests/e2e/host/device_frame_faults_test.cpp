// Frames the host gets wrong, as the device sees them: the limits of a valid
// frame, frames that end the link, and malformed ones it drops and survives.
#include <gtest/gtest.h>

#include "device_link.h"

namespace tessarin::host::e2e_link {
namespace {

std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for(size_t i = 0; i < size; i++) bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

using FrameLimits = SyncedDevice;

// No channel of the device has a receive callback yet, so a valid frame
// shows itself by what the device says on handing it on: the meta handler
// names the size it was given, the channel lookup says no one takes it.
TEST_F(FrameLimits, FullFrameIsAccepted) {
    ASSERT_TRUE(link->send_raw_frame(valid_frame(kMetaChannel, pattern(kMaxPayload, 1)), kSendTimeout));
    ASSERT_TRUE(logged("Meta message of 1019 bytes dropped", 0));
    ASSERT_TRUE(link->send_raw_frame(valid_frame(9, pattern(kMaxPayload, 2)), kSendTimeout));
    EXPECT_TRUE(logged(kNoCallback, 0));
    // Still aligned: the next frame is read where it begins.
    ASSERT_TRUE(link->send_raw_frame(ready_frame(9), kSendTimeout));
    EXPECT_TRUE(logged("OTHER side ready: Debug", 0));
    EXPECT_TRUE(sim.running());
    expect_no_link_failure(sim);
}

TEST_F(FrameLimits, OversizedFrameIsCorrupted) {
    // The check value is right for the 1019 bytes a frame can hold: the size alone condemns it.
    RawFrame frame = raw_frame(9, kMaxPayload + 1, pattern(kMaxPayload, 3));
    put_check(frame, reference_check(std::span(frame.data(), kHeaderSize + kMaxPayload)));
    ASSERT_TRUE(link->send_raw_frame(frame, kSendTimeout));
    ASSERT_TRUE(logged(kCorrupted, 0));
    std::string log = sim.log();
    EXPECT_NE(log.find(frame_dump(frame)), std::string::npos) << "expected dump:\n" << frame_dump(frame) << "\nlog:\n" << log;
    EXPECT_NE(log.find("size : 1020\r\n"), std::string::npos) << log;
    EXPECT_LT(log.find("check: 0x"), log.find(kCorrupted)) << "the dump comes first\n" << log;
    EXPECT_EQ(e2e::count_of(log, "[CRASH]"), 0u) << log;
    EXPECT_TRUE(sim.running());
}

TEST_F(FrameLimits, BadCheckValueIsCorrupted) {
    RawFrame frame = valid_frame(3, {'a', 'b', 'c'});
    ASSERT_EQ(frame[kCheckOffset] | frame[kCheckOffset + 1] << 8, 0x9566);
    frame[kCheckOffset] ^= 0x01;
    ASSERT_TRUE(link->send_raw_frame(frame, kSendTimeout));
    ASSERT_TRUE(logged(kCorrupted, 0));
    std::string log = sim.log();
    // Its channel byte cannot be trusted either: the payload stays out of the log.
    EXPECT_NE(log.find(withheld_frame_dump(frame)), std::string::npos)
        << "expected dump:\n" << withheld_frame_dump(frame) << "\nlog:\n" << log;
    EXPECT_EQ(log.find("61 62 63 00 "), std::string::npos) << log;
    EXPECT_NE(log.find("check: 0x9567"), std::string::npos) << log;
    EXPECT_EQ(e2e::count_of(log, "[CRASH]"), 0u) << log;
    EXPECT_TRUE(sim.running());
}

struct Malformed {
    const char* what;
    RawFrame frame;
    const char* logged;  // what the device says as it drops it; nullptr: it drops it without a word
};

std::vector<Malformed> malformed_inputs() {
    auto meta = [](std::vector<uint8_t> payload) { return valid_frame(kMetaChannel, std::move(payload)); };
    return {
        // One run of drops: the first is logged, the rest counted once a frame gets through.
        {"channel 11", valid_frame(11, {0x01, 0x02}), kNoCallback},
        {"channel 200", valid_frame(200, {0x01, 0x02}), nullptr},
        {"channel 255", valid_frame(255, pattern(kMaxPayload, 4)), nullptr},
        {"channel 9, not opened by the device", valid_frame(9, {0x01, 0x02}), nullptr},
        {"meta of 0 bytes", meta({}), "Meta message of 0 bytes dropped"},
        {"meta of 1 byte", meta({0x00}), "Meta message of 1 bytes dropped"},
        {"meta of 3 bytes", meta({0x00, 0x05, 0x00}), "Meta message of 3 bytes dropped"},
        {"meta type 1 (the end marker)", meta({0x01, 0x05}), "Meta message type 1 for channel 5 dropped"},
        // Left for later kinds of message.
        {"meta type 2", meta({0x02, 0x05}), nullptr},
        {"meta type 255", meta({0xFF, 0xFF}), nullptr},
        {"ready for channel 10", meta({0x00, 0x0A}), "Meta message type 0 for channel 10 dropped"},
        {"ready for channel 255", meta({0x00, 0xFF}), "Meta message type 0 for channel 255 dropped"},
    };
}

using MalformedInput = SyncedDevice;

TEST_F(MalformedInput, IsDroppedAndTheLinkGoesOn) {
    for(const Malformed& input : malformed_inputs()) {
        SCOPED_TRACE(input.what);
        size_t before = input.logged ? count(input.logged) : 0;
        ASSERT_TRUE(link->send_raw_frame(input.frame, kSendTimeout));
        // Frames are handled in order, so a silent drop is covered by the next line's wait.
        if(input.logged) {
            ASSERT_TRUE(logged(input.logged, before));
        }
    }
    EXPECT_EQ(count(std::string("3 more frames dropped: ") + kNoCallback), 1u) << sim.log();
    // None of them made the device take a channel for announced.
    EXPECT_EQ(count("OTHER side ready"), 0u) << sim.log();

    ASSERT_TRUE(link->resync(kSyncTimeout)) << link->last_error() << "\n" << sim.log();
    link->open(9);
    EXPECT_TRUE(logged("OTHER side ready: Debug", 0));
    size_t dropped = count(kNoCallback);
    ASSERT_EQ(link->send_unchecked(9, pattern(100, 5), kSendTimeout), 100u);
    EXPECT_TRUE(logged(kNoCallback, dropped));
    ASSERT_TRUE(link->send_raw_frame(ready_frame(8), kSendTimeout));
    EXPECT_TRUE(logged("OTHER side ready: Matter", 0));

    EXPECT_TRUE(sim.running());
    expect_no_link_failure(sim);
    EXPECT_EQ(count("OTHER side ready"), 2u) << sim.log();
}

}  // namespace
}  // namespace tessarin::host::e2e_link
