/*
 * Pins down the 1024-byte frame: a channel byte, the payload size low byte first, up to 1019
 * payload bytes, and a check value in the last two bytes. The tests go from the check value alone,
 * through encoding and decoding with deliberate damage, to cutting messages into frame-sized
 * chunks and joining them again per channel. The last test covers the text forms of channels and
 * bytes.
 */
#include "frame.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>

namespace tessarin::host {
namespace {

std::vector<uint8_t> bytes(std::initializer_list<int> list) {
    std::vector<uint8_t> out;
    for(int b : list) out.push_back(static_cast<uint8_t>(b));
    return out;
}

// The bytes run upwards from `start` and wrap after 255, so a lost or shifted byte shows up in a
// comparison: with start 7, byte 249 is 0 again.
std::vector<uint8_t> counting(size_t size, uint8_t start = 0) {
    std::vector<uint8_t> out(size);
    std::iota(out.begin(), out.end(), start);
    return out;
}

struct CheckCase {
    const char* name;
    std::vector<uint8_t> input;
    uint16_t expected;
};

TEST(CheckValue, KnownValues) {
    const std::string digits = "123456789";
    // The inputs are the covered bytes alone, header first: {10, 2, 0, 0, 5} is channel 10, size
    // 2, payload 0 and 5. The digits are plain bytes without a header.
    const CheckCase cases[] = {
        {"empty frame on channel 0", bytes({0, 0, 0}), 0x0000},
        {"ready message for channel 5", bytes({10, 2, 0, 0, 5}), 0x2995},
        {"abc on channel 3", bytes({3, 3, 0, 'a', 'b', 'c'}), 0x9566},
        {"digits", std::vector<uint8_t>(digits.begin(), digits.end()), 0xEF6F},
        {"nothing", {}, 0x0000},
    };
    for(const auto& c : cases) EXPECT_EQ(check_value(c.input), c.expected) << c.name;
}

TEST(Frame, ReadyMessageForChannel5IsByteExact) {
    RawFrame raw = encode_frame(kMetaChannel, ready_message(5));
    const uint8_t head[] = {0x0A, 0x02, 0x00, 0x00, 0x05};
    for(size_t i = 0; i < sizeof(head); i++) EXPECT_EQ(raw[i], head[i]) << "byte " << i;
    EXPECT_EQ(raw[1022], 0x95);
    EXPECT_EQ(raw[1023], 0x29);
}

TEST(Frame, EncodeDecodeRoundTrip) {
    // 1019 is the largest payload: 1024 less 3 header bytes and 2 check bytes.
    const size_t sizes[] = {0, 1, 2, 3, 500, 1018, 1019};
    for(size_t size : sizes) {
        auto payload = counting(size, 7);
        RawFrame raw = encode_frame(4, payload);
        EXPECT_EQ(raw[1] | raw[2] << 8, static_cast<int>(size));
        DecodedFrame frame = decode_frame(raw);
        EXPECT_EQ(frame.fault, FrameFault::None) << size;
        EXPECT_EQ(frame.channel, 4);
        EXPECT_EQ(frame.size, size);
        EXPECT_EQ(frame.payload, payload) << size;
    }
}

// Bytes past the payload are outside the check value: whatever they hold, the frame stands.
TEST(Frame, BytesPastPayloadAreNotChecked) {
    RawFrame raw = encode_frame(3, bytes({'a', 'b', 'c'}));
    // The payload fills bytes 3 to 5, so 6 is the first byte past it and 1021 the last before the
    // check value.
    raw[6] = 0xEE;
    raw[1021] = 0x12;
    EXPECT_EQ(decode_frame(raw).fault, FrameFault::None);
    raw[5] ^= 1;  // the last payload byte is
    EXPECT_EQ(decode_frame(raw).fault, FrameFault::Check);
}

struct FaultCase {
    const char* name;
    void (*damage)(RawFrame&);
    FrameFault expected;
};

// Leaves the check value as it was; 1020 is 0x3FC, stored as 0xFC, 0x03.
void set_size(RawFrame& raw, unsigned size) {
    raw[1] = static_cast<uint8_t>(size);
    raw[2] = static_cast<uint8_t>(size >> 8);
}

void reseal(RawFrame& raw, size_t covered) {
    // Capped because 3 + 1020 = 1023 bytes would take in the first byte of the check value itself.
    uint16_t check = check_value(std::span(raw.data(), std::min(covered, kCheckOffset)));
    raw[kCheckOffset] = static_cast<uint8_t>(check);
    raw[kCheckOffset + 1] = static_cast<uint8_t>(check >> 8);
}

TEST(Frame, DecodeFaults) {
    // The resealed 1019 passes, which shows that the resealed 1020 fails for its size alone.
    // 0xFFFF keeps its old check value and still reports Size, so the size fault takes precedence.
    const FaultCase cases[] = {
        {"check low byte", [](RawFrame& r) { r[1022] ^= 0x01; }, FrameFault::Check},
        {"check high byte", [](RawFrame& r) { r[1023] ^= 0x80; }, FrameFault::Check},
        {"channel byte", [](RawFrame& r) { r[0] ^= 0x02; }, FrameFault::Check},
        {"size grown by one", [](RawFrame& r) { set_size(r, 11); }, FrameFault::Check},
        {"payload byte", [](RawFrame& r) { r[3] ^= 0x10; }, FrameFault::Check},
        {"size 1019 resealed", [](RawFrame& r) { set_size(r, 1019); reseal(r, 3 + 1019); }, FrameFault::None},
        {"size 1020 resealed", [](RawFrame& r) { set_size(r, 1020); reseal(r, 3 + 1020); }, FrameFault::Size},
        {"size 0xFFFF", [](RawFrame& r) { set_size(r, 0xFFFF); }, FrameFault::Size},
    };
    for(const auto& c : cases) {
        RawFrame raw = encode_frame(3, counting(10, 1));
        c.damage(raw);
        EXPECT_EQ(decode_frame(raw).fault, c.expected) << c.name;
    }
}

TEST(Split, ChunksOfAtMost1019InOrder) {
    struct Case {
        size_t size;
        std::vector<size_t> chunks;
    };
    // 2500 gives 1019 + 1019 + 462. A message of exactly 2038 bytes gives two full chunks and no
    // empty third, and an empty message gives none.
    const Case cases[] = {
        {0, {}}, {1, {1}}, {1018, {1018}}, {1019, {1019}}, {1020, {1019, 1}},
        {2038, {1019, 1019}}, {2039, {1019, 1019, 1}}, {2500, {1019, 1019, 462}},
    };
    for(const auto& c : cases) {
        auto message = counting(c.size);
        auto chunks = split_message(message);
        std::vector<size_t> sizes;
        std::vector<uint8_t> joined;
        for(auto chunk : chunks) {
            sizes.push_back(chunk.size());
            joined.insert(joined.end(), chunk.begin(), chunk.end());
        }
        EXPECT_EQ(sizes, c.chunks) << c.size;
        EXPECT_EQ(joined, message) << c.size;
    }
}

TEST(Joiner, FullFramesContinueAShorterOneEnds) {
    struct Step {
        uint8_t channel;
        size_t size;
        std::optional<size_t> completes;  // the size of the message this frame ends
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // The last case interleaves channels: channel 3 ends at 1019 + 7 = 1026 though channel 4
    // completed 1019 + 2 = 1021 in between.
    const Case cases[] = {
        {"single short frames", {{3, 5, 5}, {3, 1, 1}}},
        {"empty frame ends an empty message", {{3, 0, 0}}},
        {"two and a bit", {{3, 1019, {}}, {3, 1019, {}}, {3, 462, 2500}}},
        {"empty frame ends a full-frame message", {{3, 1019, {}}, {3, 0, 1019}}},
        {"channels join independently",
         {{3, 1019, {}}, {4, 1019, {}}, {4, 2, 1021}, {3, 7, 1026}}},
    };
    for(const auto& c : cases) {
        Joiner joiner;
        std::vector<uint8_t> expected[kChannelCount];
        // Runs on across steps and channels so that frames joined in the wrong order differ: after
        // 1019 bytes the next payload starts at 1019 mod 256 = 251.
        uint8_t next = 0;
        for(const auto& step : c.steps) {
            auto payload = counting(step.size, next);
            next = static_cast<uint8_t>(next + step.size);
            expected[step.channel].insert(expected[step.channel].end(), payload.begin(), payload.end());
            auto message = joiner.add(step.channel, payload);
            // Has to stop the test on a mismatch, as *step.completes is read below.
            ASSERT_EQ(message.has_value(), step.completes.has_value()) << c.name;
            if(message) {
                EXPECT_EQ(message->size(), *step.completes) << c.name;
                EXPECT_EQ(*message, expected[step.channel]) << c.name;
                expected[step.channel].clear();
            }
        }
    }
}

// A device sending full frames without end must not make the host hold them all.
TEST(Joiner, DropsAMessageThatOutgrowsTheLimitUpToItsEnd) {
    Joiner joiner(2 * 1019);
    EXPECT_FALSE(joiner.add(3, counting(1019)));
    EXPECT_FALSE(joiner.add(3, counting(1019)));
    // The two frames above fill the limit of 2038 exactly; the first one here crosses it, and the
    // other 999 belong to the same dropped message, hence a count of one.
    for(int i = 0; i < 1000; i++) EXPECT_FALSE(joiner.add(3, counting(1019)));
    EXPECT_EQ(joiner.oversized(), 1u);
    EXPECT_FALSE(joiner.has_partial(3));
    EXPECT_FALSE(joiner.add(3, counting(5))) << "the frame that ends the dropped message is dropped with it";
    auto after = joiner.add(3, counting(7));
    ASSERT_TRUE(after);
    EXPECT_EQ(after->size(), 7u);
    // The comma operator discards the first two results; the empty frame ends a message of exactly
    // the limit, which is still delivered.
    auto at_limit = (joiner.add(4, counting(1019)), joiner.add(4, counting(1019)), joiner.add(4, counting(0)));
    ASSERT_TRUE(at_limit);
    EXPECT_EQ(at_limit->size(), 2u * 1019);
    EXPECT_EQ(joiner.oversized(), 1u);
}

TEST(Joiner, DropPartialForgetsOpenMessages) {
    Joiner joiner;
    joiner.add(3, counting(1019));
    joiner.add(5, counting(1019));
    joiner.add(4, counting(3));
    EXPECT_TRUE(joiner.has_partial(3));
    // Channels 3 and 5 are open; channel 4's message already ended with its 3-byte frame.
    EXPECT_EQ(joiner.drop_partial(), 2u);
    EXPECT_FALSE(joiner.has_partial(3));
    auto message = joiner.add(3, counting(2));
    ASSERT_TRUE(message);
    EXPECT_EQ(message->size(), 2u);
}

TEST(Text, ChannelsAndHex) {
    EXPECT_EQ(parse_channel("3"), 3);
    EXPECT_EQ(parse_channel("statuslights"), 3);
    EXPECT_EQ(parse_channel("Meta"), 10);
    EXPECT_EQ(parse_channel("11"), std::nullopt);
    EXPECT_EQ(parse_channel("Lights"), std::nullopt);
    EXPECT_EQ(channel_name(9), "Debug");
    EXPECT_EQ(channel_name(11), "");

    struct HexCase {
        const char* text;
        std::optional<std::vector<uint8_t>> bytes;
    };
    // Spaces, colons and commas may stand between bytes but not inside one: `a bc` fails, as does
    // an odd digit count.
    const HexCase cases[] = {
        {"00ff10", bytes({0x00, 0xff, 0x10})}, {"0A 0b:0C,0d", bytes({0x0a, 0x0b, 0x0c, 0x0d})},
        {"", bytes({})},                       {"abc", std::nullopt},
        {"a bc", std::nullopt},                {"zz", std::nullopt},
    };
    for(const auto& c : cases) EXPECT_EQ(parse_hex(c.text), c.bytes) << c.text;
    EXPECT_EQ(to_hex(bytes({0x0a, 0xff})), "0a ff");
}

}  // namespace
}  // namespace tessarin::host
