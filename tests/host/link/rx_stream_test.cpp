/*
 * Feeds byte sequences to an RxStream and checks the kinds of the events it appends, the frames it
 * hands out and how many bytes it counts as dropped. A test moves the stream on with
 * begin_handshake, after which 0x55 is expected as leader 1, 0xAA as leader 2, and then frames
 * back to back. Frames are built with encode_frame, some with leader values in their payload, so
 * that a stream searching inside a frame would report false leaders. Event vectors accumulate over
 * feed calls, hence the clear() before the part under test.
 */
#include "rx_stream.h"

#include <gtest/gtest.h>

namespace tessarin::host {
namespace {

using Kind = RxStream::Event::Kind;

std::vector<uint8_t> frame_bytes(uint8_t channel, std::vector<uint8_t> payload) {
    RawFrame raw = encode_frame(channel, payload);
    return {raw.begin(), raw.end()};
}

std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for(const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

std::vector<Kind> kinds(const std::vector<RxStream::Event>& events) {
    std::vector<Kind> out;
    for(const auto& event : events) out.push_back(event.kind);
    return out;
}

// Fed in one piece and byte by byte alike: where reads split the stream must not matter.
std::vector<RxStream::Event> feed_both_ways(RxStream& whole, RxStream& single, const std::vector<uint8_t>& bytes) {
    std::vector<RxStream::Event> a, b;
    whole.feed(bytes, a);
    for(uint8_t byte : bytes) single.feed(std::span(&byte, 1), b);
    EXPECT_EQ(kinds(a), kinds(b));
    // Callers get the events of the one-piece feed; the byte-by-byte run is compared by kind and
    // order.
    return a;
}

TEST(RxStream, HandshakeLeadersThenFramesFromTheLastLeader) {
    struct Case {
        const char* name;
        std::vector<uint8_t> before;  // what precedes the first frame
        uint64_t dropped;
    };
    // In the second case 0x00, 0xAA and 0x13 precede leader 1 and 0x07 comes between the leaders,
    // which makes 4 dropped; the repeated 0x55 bytes are not counted.
    const Case cases[] = {
        {"clean", {0x55, 0xAA}, 0},
        {"stray bytes and repeated leaders", {0x00, 0xAA, 0x13, 0x55, 0x55, 0x55, 0x07, 0xAA}, 4},
        {"leader 2 before leader 1 is dropped", {0xAA, 0x55, 0xAA}, 1},
    };
    for(const auto& c : cases) {
        RxStream whole, single;
        whole.begin_handshake(false);
        single.begin_handshake(false);
        auto frame = frame_bytes(3, {0x55, 0xAA, 0x55});
        auto events = feed_both_ways(whole, single, concat({c.before, frame, frame}));
        ASSERT_EQ(kinds(events), (std::vector{Kind::Leader1, Kind::Leader2, Kind::Frame, Kind::Frame})) << c.name;
        EXPECT_EQ(std::vector<uint8_t>(events[2].frame.begin(), events[2].frame.end()), frame) << c.name;
        EXPECT_EQ(whole.dropped(), c.dropped) << c.name;
    }
}

TEST(RxStream, EarlyLeaderCountsOnlyForTheFirstPhase) {
    struct Case {
        const char* name;
        std::vector<uint8_t> before;
        bool early;
        bool seen;
    };
    const Case cases[] = {
        {"leader while idle", {0x00, 0x55, 0x13}, true, true},
        {"not asked for", {0x55}, false, false},
        {"answered by a 0xAA since", {0x55, 0xAA}, true, false},
        {"0xAA then a new leader", {0x55, 0xAA, 0x55}, true, true},
        {"nothing", {0x01, 0x02}, true, false},
    };
    for(const auto& c : cases) {
        RxStream stream;
        std::vector<RxStream::Event> events;
        stream.feed(c.before, events);
        // The bytes went in while the stream was idle, so the result says whether an unanswered
        // 0x55 among them was accepted as leader 1. If so, the stream waits for 0xAA next; if not,
        // it still needs a 0x55.
        EXPECT_EQ(stream.begin_handshake(false, c.early), c.seen) << c.name;
        // A stale 0xAA never completes the second phase: only one read from now does.
        stream.feed(std::vector<uint8_t>{0xAA, 0x00, 0x01}, events);
        // An early leader shows only in the return value, so no Leader1 event is expected.
        auto expected = c.seen ? std::vector{Kind::Leader2} : std::vector<Kind>{};
        EXPECT_EQ(kinds(events), expected) << c.name;
    }
}

TEST(RxStream, IdleDropsEverything) {
    RxStream stream;
    std::vector<RxStream::Event> events;
    auto bytes = concat({{0x55, 0xAA}, frame_bytes(1, {1})});
    stream.feed(bytes, events);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(stream.dropped(), bytes.size());
}

// An aligned re-synchronisation finishes the frame under way, also when it
// carries leader bytes, and finds the leader where the next frame would begin.
TEST(RxStream, AlignedResyncFinishesFrameThenFindsLeader) {
    RxStream stream;
    std::vector<RxStream::Event> events;
    stream.begin_handshake(false);
    stream.feed(std::vector<uint8_t>{0x55, 0xAA}, events);
    auto frame = frame_bytes(4, std::vector<uint8_t>(600, 0x55));
    // Stops 100 bytes into the frame, so the next handshake starts with a frame under way.
    stream.feed(std::span(frame).first(100), events);
    stream.begin_handshake(true);
    EXPECT_EQ(stream.mode(), RxStream::Mode::FramesUntil);
    events.clear();
    // The rest of the cut frame and one whole frame come first. The second 0x55 and the 0x00
    // between the leaders produce no event.
    stream.feed(concat({std::vector<uint8_t>(frame.begin() + 100, frame.end()), frame, {0x55, 0x55, 0x00, 0xAA},
                        frame_bytes(2, {9})}),
                events);
    EXPECT_EQ(kinds(events), (std::vector{Kind::Frame, Kind::Frame, Kind::Leader1, Kind::Leader2, Kind::Frame}));
    // A frame starts with its channel number, so 2 tells this one from the channel 4 frames.
    EXPECT_EQ(events[4].frame[0], 2);
}

TEST(RxStream, UnalignedHandshakeForgetsPartialFrame) {
    RxStream stream;
    std::vector<RxStream::Event> events;
    stream.begin_handshake(false);
    stream.feed(concat({{0x55, 0xAA}, std::vector<uint8_t>(300, 0x11)}), events);
    stream.begin_handshake(false);
    events.clear();
    stream.feed(concat({{0x55, 0xAA}, frame_bytes(6, {1, 2})}), events);
    ASSERT_EQ(kinds(events), (std::vector{Kind::Leader1, Kind::Leader2, Kind::Frame}));
    // Decoding shows that none of the 0x11 bytes were left at the front of the new frame, which
    // its kind alone would not reveal.
    EXPECT_EQ(decode_frame(events[2].frame).fault, FrameFault::None);
}

}  // namespace
}  // namespace tessarin::host
