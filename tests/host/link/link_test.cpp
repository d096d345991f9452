#include "link.h"

#include <gtest/gtest.h>

#include <future>
#include <numeric>

#include "fake_device.h"

namespace tessarin::host {
namespace {

using testing::DeviceHandshake;
using testing::FakeDevice;

LinkOptions quick_options() {
    LinkOptions options;
    options.settle = 30ms;  // longer than the fake device's quiet time after its handshake
    options.request_wait = 200ms;
    return options;
}

// For what the link offers no wait of its own.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds timeout = 2s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while(!condition()) {
        if(std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

std::vector<uint8_t> counting(size_t size, uint8_t start = 0) {
    std::vector<uint8_t> out(size);
    std::iota(out.begin(), out.end(), start);
    return out;
}

class LinkTest : public ::testing::Test {
protected:
    void start(LinkOptions options = quick_options()) {
        link = std::make_unique<Link>(device.host_cable_fd(), device.host_control_fd(), options);
        link->set_trace([this](const FrameTrace& trace) {
            std::lock_guard guard(trace_lock);
            traces.push_back(trace);
        });
    }

    // The device asks, both sides run the handshake.
    void connect_by_request(const DeviceHandshake& how = {}) {
        device.pulse();
        ASSERT_TRUE(device.handshake(how));
        ASSERT_TRUE(link->wait_state(LinkState::Synced, 2s));
    }

    // The device's side of reading one frame, decoded and checked.
    DecodedFrame device_reads() {
        auto raw = device.read_frame();
        EXPECT_TRUE(raw) << "no frame from the host";
        if(!raw) return {};
        DecodedFrame frame = decode_frame(*raw);
        EXPECT_EQ(frame.fault, FrameFault::None);
        return frame;
    }

    void expect_ready_frame(uint8_t channel) {
        DecodedFrame frame = device_reads();
        EXPECT_EQ(frame.channel, kMetaChannel);
        EXPECT_EQ(frame.payload, ready_message(channel));
    }

    // Synchronised by the device's request, with `channel` announced both ways.
    void connect_with_channel(uint8_t channel) {
        link->open(channel);
        ASSERT_NO_FATAL_FAILURE(connect_by_request());
        expect_ready_frame(channel);
        device.send_ready(channel);
        ASSERT_TRUE(link->wait_peer_ready(channel, 2s));
    }

    std::vector<FrameTrace> trace_copy() {
        std::lock_guard guard(trace_lock);
        return traces;
    }

    FakeDevice device;
    std::mutex trace_lock;
    std::vector<FrameTrace> traces;
    std::unique_ptr<Link> link;  // last: its threads stop before what its hooks use goes
};

TEST_F(LinkTest, DeviceRequestHandshakeReadyAndDataBothWays) {
    start();
    link->open(3);  // before the link is up: announced once it is
    ASSERT_NO_FATAL_FAILURE(connect_by_request());
    EXPECT_EQ(link->state(), LinkState::Synced);
    expect_ready_frame(3);

    for(uint8_t id : {1, 3, 4}) device.send_ready(id);
    ASSERT_TRUE(link->wait_peer_ready(4, 2s));
    EXPECT_EQ(link->peer_channels().to_ulong(), (1u << 1) | (1u << 3) | (1u << 4));

    auto message = counting(2500, 9);
    EXPECT_EQ(link->send(3, message, 2s), message.size());
    std::vector<uint8_t> received;
    for(size_t expected : {1019u, 1019u, 462u}) {
        DecodedFrame frame = device_reads();
        EXPECT_EQ(frame.channel, 3);
        EXPECT_EQ(frame.size, expected);
        received.insert(received.end(), frame.payload.begin(), frame.payload.end());
    }
    EXPECT_EQ(received, message);

    auto reply = counting(2043, 1);
    for(auto chunk : split_message(reply)) device.send_frame(3, chunk);
    device.send_frame(3, std::vector<uint8_t>{0xAB});
    EXPECT_EQ(link->receive(3, 2s), reply);
    EXPECT_EQ(link->receive(3, 2s), std::vector<uint8_t>{0xAB});

    LinkStats stats = link->stats();
    EXPECT_EQ(stats.handshakes, 1u);
    EXPECT_EQ(stats.device_requests, 1u);
    EXPECT_EQ(stats.frames_tx, 4u);
    EXPECT_EQ(stats.frames_rx, 3u + 4u);
    EXPECT_EQ(stats.bad_check + stats.bad_size + stats.meta_errors + stats.unannounced, 0u);
    EXPECT_TRUE(device.commands().empty()) << "the host answered a device request: no line pull";
}

TEST_F(LinkTest, AnnouncementAfterSyncIsByteExactAndTraced) {
    start();
    ASSERT_NO_FATAL_FAILURE(connect_by_request());
    link->open(5);
    auto raw = device.read_frame();
    ASSERT_TRUE(raw);
    const uint8_t head[] = {0x0A, 0x02, 0x00, 0x00, 0x05};
    for(size_t i = 0; i < sizeof(head); i++) EXPECT_EQ((*raw)[i], head[i]);
    EXPECT_EQ((*raw)[1022], 0x95);
    EXPECT_EQ((*raw)[1023], 0x29);

    device.send_ready(5);
    device.send_frame(5, std::vector<uint8_t>{'a', 'b', 'c'});
    ASSERT_TRUE(link->receive(5, 2s));
    auto traced = trace_copy();
    ASSERT_EQ(traced.size(), 3u);
    EXPECT_EQ(traced[0].direction, Direction::Tx);
    EXPECT_EQ(traced[0].channel, kMetaChannel);
    EXPECT_EQ(traced[0].size, 2);
    EXPECT_EQ(traced[0].check, 0x2995);
    EXPECT_EQ(traced[2].direction, Direction::Rx);
    EXPECT_EQ(traced[2].channel, 5);
    EXPECT_EQ(traced[2].size, 3);
    EXPECT_EQ(traced[2].check, check_value(std::vector<uint8_t>{5, 3, 0, 'a', 'b', 'c'}));
}

// Whatever the device leaves on the cable before and during the handshake,
// the first frame starts right after its 0xAA.
TEST_F(LinkTest, StrayBytesDoNotShiftFrames) {
    struct Case {
        const char* name;
        std::vector<uint8_t> before_request;
        int extra_leaders;
    };
    const Case cases[] = {
        {"clean", {}, 0},
        {"leftovers of an earlier attempt", {0x55, 0x55, 0xAA, 0x00, 0x0A}, 0},
        {"a burst of phase-1 leaders", {}, 7},
        {"both", std::vector<uint8_t>(1500, 0xAA), 3},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDevice fresh;
        Link host(fresh.host_cable_fd(), fresh.host_control_fd(), quick_options());
        host.open(2);
        // An earlier attempt ended long before the next request: the host has read its bytes.
        fresh.send_bytes(c.before_request);
        ASSERT_TRUE(eventually([&] { return host.stats().dropped_bytes == c.before_request.size(); }));
        fresh.pulse();
        DeviceHandshake how;
        how.extra_leaders = c.extra_leaders;
        ASSERT_TRUE(fresh.handshake(how));
        ASSERT_TRUE(host.wait_state(LinkState::Synced, 2s));
        fresh.send_frame(2, std::vector<uint8_t>{0x55, 0xAA, 0x55});
        EXPECT_EQ(host.receive(2, 2s), (std::vector<uint8_t>{0x55, 0xAA, 0x55}));
        EXPECT_EQ(host.stats().bad_check + host.stats().bad_size, 0u);
    }
}

// The device's first leader may be read before its request pulse is heard
// of; the device sends no other once it has seen ours.
TEST_F(LinkTest, LeaderBeforeTheRequestIsHeardOf) {
    start();
    const uint8_t leader = kPhase1Leader;
    device.send_bytes(std::span(&leader, 1));
    ASSERT_TRUE(device.cable_quiet(20ms));  // nothing from the host before the request
    device.pulse();
    DeviceHandshake how;
    how.phase1_sends = 0;
    ASSERT_TRUE(device.handshake(how));
    EXPECT_TRUE(link->wait_state(LinkState::Synced, 2s));
}

// Every bad frame is counted and skipped; the frame after it arrives intact.
TEST_F(LinkTest, BadFramesAreCountedNotFatal) {
    struct Case {
        const char* name;
        std::vector<uint8_t> frame;
        uint64_t LinkStats::*counter;
    };
    auto damaged = [](uint8_t channel, std::vector<uint8_t> payload, auto damage) {
        RawFrame raw = encode_frame(channel, payload);
        damage(raw);
        return std::vector<uint8_t>(raw.begin(), raw.end());
    };
    auto oversize = [](RawFrame& raw) {
        raw[1] = 1020 & 0xFF;
        raw[2] = 1020 >> 8;
        uint16_t check = check_value(std::span(raw.data(), 1022));
        raw[1022] = static_cast<uint8_t>(check);
        raw[1023] = static_cast<uint8_t>(check >> 8);
    };
    const Case cases[] = {
        {"check value", damaged(3, {1, 2, 3}, [](RawFrame& r) { r[1022] ^= 0x40; }), &LinkStats::bad_check},
        {"size 1020", damaged(3, {1}, oversize), &LinkStats::bad_size},
        {"channel 11", damaged(11, {1}, [](RawFrame&) {}), &LinkStats::unknown_channel},
        {"channel not opened", damaged(6, {1}, [](RawFrame&) {}), &LinkStats::unannounced},
        {"meta of three bytes", damaged(10, {0, 3, 0}, [](RawFrame&) {}), &LinkStats::meta_errors},
        {"meta end marker", damaged(10, {1, 3}, [](RawFrame&) {}), &LinkStats::meta_errors},
        {"ready for the meta channel", damaged(10, {0, 10}, [](RawFrame&) {}), &LinkStats::meta_errors},
        {"ready for channel 200", damaged(10, {0, 200}, [](RawFrame&) {}), &LinkStats::meta_errors},
    };
    start();
    link->open(3);
    ASSERT_NO_FATAL_FAILURE(connect_by_request());
    expect_ready_frame(3);
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LinkStats before = link->stats();
        device.send_bytes(c.frame);
        device.send_frame(3, std::vector<uint8_t>{0x42});
        EXPECT_EQ(link->receive(3, 2s), std::vector<uint8_t>{0x42});
        LinkStats after = link->stats();
        EXPECT_EQ(after.*c.counter, before.*c.counter + 1);
        EXPECT_EQ(after.frames_rx, before.frames_rx + 2);
    }
    EXPECT_FALSE(link->peer_channels().any()) << "no malformed ready message may set a flag";
    EXPECT_EQ(link->state(), LinkState::Synced);
    // A later meta message type is not ours to read, and no error either.
    device.send_frame(kMetaChannel, std::vector<uint8_t>{2, 3});
    device.send_frame(3, std::vector<uint8_t>{0x43});
    EXPECT_EQ(link->receive(3, 2s), std::vector<uint8_t>{0x43});
    EXPECT_EQ(link->stats().meta_errors, 4u);
}

// The host pulls the line while the device has a frame under way, full of
// leader bytes; the frame still arrives, the handshake finds the leader at
// the next boundary, and both sides' ready state survives.
TEST_F(LinkTest, HostResyncFinishesFrameInFlightAndKeepsReadyState) {
    start();
    ASSERT_NO_FATAL_FAILURE(connect_with_channel(3));

    auto resynced = std::async(std::launch::async, [this] { return link->resync(3s); });
    ASSERT_TRUE(device.wait_host_request(2s));
    std::vector<uint8_t> in_flight(1019);
    for(size_t i = 0; i < in_flight.size(); i++) in_flight[i] = i % 2 ? 0xAA : 0x55;
    device.send_frame(3, in_flight);
    ASSERT_TRUE(device.handshake());
    EXPECT_TRUE(resynced.get());
    EXPECT_EQ(link->state(), LinkState::Synced);

    device.send_frame(3, std::vector<uint8_t>{7});  // ends the in-flight message
    auto message = link->receive(3, 2s);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->size(), 1020u);
    EXPECT_TRUE(link->peer_ready(3));
    EXPECT_EQ(link->send(3, std::vector<uint8_t>{1, 2}, 2s), 2u);
    DecodedFrame frame = device_reads();
    EXPECT_EQ(frame.channel, 3) << "no ready message is repeated after a re-synchronisation";
    EXPECT_EQ(frame.payload, (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(device.commands(), (std::vector<std::string>{"request low", "request release"}));
    EXPECT_EQ(link->stats().device_requests, 1u) << "only the first handshake was the device's";
}

// The device drops what is left of an unread frame of ours far too slowly
// for its handshake: the line is pulled only once our last frame had time.
TEST_F(LinkTest, HostRequestWaitsForOurLastFrame) {
    LinkOptions options = quick_options();
    options.quiet_before_request = 80ms;
    start(options);
    ASSERT_NO_FATAL_FAILURE(connect_with_channel(3));
    ASSERT_EQ(link->send(3, std::vector<uint8_t>{1}, 1s), 1u);
    auto sent = std::chrono::steady_clock::now();
    auto resynced = std::async(std::launch::async, [this] { return link->resync(3s); });
    EXPECT_EQ(device_reads().payload, std::vector<uint8_t>{1});
    ASSERT_TRUE(device.wait_host_request(2s));
    EXPECT_GE(std::chrono::steady_clock::now() - sent, 80ms);
    ASSERT_TRUE(device.handshake());
    EXPECT_TRUE(resynced.get());
}

// A device synchronised with an earlier host never asks: sync() asks for it.
TEST_F(LinkTest, SyncPullsTheLineWhenTheDeviceDoesNotAsk) {
    start();
    auto synced = std::async(std::launch::async, [this] { return link->sync(3s); });
    ASSERT_TRUE(device.wait_host_request(2s));
    ASSERT_TRUE(device.handshake());
    EXPECT_TRUE(synced.get());
    EXPECT_EQ(link->stats().device_requests, 0u);
}

TEST_F(LinkTest, UnansweredSecondPhaseFailsThenTheNextRequestSucceeds) {
    LinkOptions options = quick_options();
    options.phase_timeout = 150ms;
    start(options);
    device.pulse();
    DeviceHandshake mute;
    mute.answer_phase2 = false;
    mute.phase_timeout = 300ms;
    device.handshake(mute);  // the device's side may well succeed: it does get our 0xAA
    EXPECT_TRUE(link->wait_state(LinkState::NotSynced, 2s));
    EXPECT_NE(link->last_error().find("0xAA"), std::string::npos) << link->last_error();
    EXPECT_EQ(link->stats().handshake_failures, 1u);

    ASSERT_NO_FATAL_FAILURE(connect_by_request());
    EXPECT_TRUE(link->last_error().empty());
}

// A request from a device that was synchronised means it started over: it
// forgot the host's announcements and will announce its own again.
TEST_F(LinkTest, DeviceStartingOverGetsAnnouncementsAgain) {
    start();
    link->open(3);
    link->open(4);
    ASSERT_NO_FATAL_FAILURE(connect_by_request());
    expect_ready_frame(3);
    expect_ready_frame(4);
    device.send_ready(3);
    ASSERT_TRUE(link->wait_peer_ready(3, 2s));

    ASSERT_NO_FATAL_FAILURE(connect_by_request());
    EXPECT_FALSE(link->peer_ready(3));
    expect_ready_frame(3);
    expect_ready_frame(4);
    EXPECT_EQ(link->send(3, std::vector<uint8_t>{1}, 0ms), 0u) << "not announced since the device started over";
    EXPECT_EQ(link->stats().handshakes, 2u);
}

// Delivery never holds up reading: a stuck handler must not flow-block the device.
TEST_F(LinkTest, SlowHandlerDoesNotStopReading) {
    start();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    constexpr int kFrames = 800;  // far more than the socket buffers hold
    std::atomic<int> delivered{0};
    std::promise<void> all_delivered;
    link->open(3, [&](uint8_t, std::vector<uint8_t>) {
        released.wait();
        if(++delivered == kFrames) all_delivered.set_value();
    });
    ASSERT_NO_FATAL_FAILURE(connect_by_request());
    expect_ready_frame(3);

    auto writer = std::async(std::launch::async, [&] {
        for(int i = 0; i < kFrames; i++) device.send_frame(3, std::vector<uint8_t>(100, static_cast<uint8_t>(i)));
    });
    EXPECT_EQ(writer.wait_for(10s), std::future_status::ready) << "the device was flow-blocked by the host";
    release.set_value();
    writer.wait();
    EXPECT_EQ(all_delivered.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_EQ(delivered.load(), kFrames);
    link.reset();  // the handler refers to this test's locals
}

// A handler's owner may go once close() returns, even while messages keep coming.
TEST_F(LinkTest, CloseWaitsForARunningHandlerAndStopsDeliveries) {
    start();
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> calls{0};
    link->open(3, [&](uint8_t, std::vector<uint8_t>) {
        if(calls++ == 0) {
            entered.set_value();
            released.wait();
        }
    });
    ASSERT_NO_FATAL_FAILURE(connect_by_request());
    expect_ready_frame(3);
    device.send_frame(3, counting(10));
    device.send_frame(3, counting(11));
    ASSERT_EQ(entered.get_future().wait_for(5s), std::future_status::ready);

    auto closing = std::async(std::launch::async, [&] { link->close(3); });
    EXPECT_EQ(closing.wait_for(100ms), std::future_status::timeout) << "close() returned while the handler ran";
    release.set_value();
    EXPECT_EQ(closing.wait_for(5s), std::future_status::ready);

    const uint64_t unopened = link->stats().unannounced;
    device.send_frame(3, counting(12));
    EXPECT_TRUE(eventually([&] { return link->stats().unannounced == unopened + 1; }));
    EXPECT_EQ(calls.load(), 1) << "a queued or later message reached the closed channel's handler";
}

// A device sending full frames without end: the host drops the message instead of holding it all.
TEST_F(LinkTest, EndlessMessageIsDroppedAndReported) {
    LinkOptions options = quick_options();
    options.max_message = 4 * 1019;
    start(options);
    std::mutex lock;
    std::vector<std::string> bad;
    link->set_listener([&](const LinkEvent& event) {
        std::lock_guard guard(lock);
        if(event.kind == LinkEvent::Kind::BadFrame) bad.push_back(event.text);
    });
    link->open(3);
    ASSERT_NO_FATAL_FAILURE(connect_by_request());
    expect_ready_frame(3);
    for(int i = 0; i < 10; i++) device.send_frame(3, counting(1019));
    device.send_frame(3, counting(1));
    device.send_frame(3, counting(2));
    auto message = link->receive(3, 5s);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->size(), 2u);
    EXPECT_EQ(link->stats().oversized, 1u);
    link->set_listener({});  // no call after this: `bad` is ours alone
    ASSERT_EQ(bad.size(), 1u);
    EXPECT_NE(bad[0].find("longer than 4076 bytes"), std::string::npos) << bad[0];
}

TEST_F(LinkTest, FrameDeliveryDoesNotJoin) {
    start();
    link->open(2, {}, Link::Delivery::Frames);
    ASSERT_NO_FATAL_FAILURE(connect_by_request());
    expect_ready_frame(2);
    device.send_frame(2, counting(1019));
    auto first = link->receive(2, 2s);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), 1019u);
}

TEST_F(LinkTest, SendingRules) {
    start();
    link->open(3);
    ASSERT_NO_FATAL_FAILURE(connect_by_request());
    expect_ready_frame(3);
    EXPECT_THROW(link->send(kMetaChannel, std::vector<uint8_t>{0, 1}, 0ms), std::invalid_argument);
    EXPECT_THROW(link->send(3, std::vector<uint8_t>{}, 0ms), std::invalid_argument);
    EXPECT_THROW(link->open(kMetaChannel), std::invalid_argument);
    EXPECT_EQ(link->send(3, std::vector<uint8_t>{1}, 0ms), 0u) << "the device has not announced channel 3";
    EXPECT_TRUE(device.cable_quiet(20ms));

    // A sender waiting for the announcement goes as soon as it comes.
    auto sent = std::async(std::launch::async, [this] { return link->send(3, std::vector<uint8_t>{9}, 3s); });
    device.send_ready(3);
    EXPECT_EQ(sent.get(), 1u);
    EXPECT_EQ(device_reads().payload, std::vector<uint8_t>{9});

    EXPECT_EQ(link->send_unchecked(7, std::vector<uint8_t>{8}, 1s), 1u);
    EXPECT_EQ(device_reads().channel, 7);
}

TEST_F(LinkTest, LostCableIsReported) {
    start();
    ASSERT_NO_FATAL_FAILURE(connect_with_channel(3));
    device.close_cable();
    EXPECT_TRUE(link->wait_state(LinkState::Disconnected, 2s));
    EXPECT_EQ(link->send(3, std::vector<uint8_t>{1}, 100ms), 0u);
    EXPECT_FALSE(link->resync(1s));
}

}  // namespace
}  // namespace tessarin::host
