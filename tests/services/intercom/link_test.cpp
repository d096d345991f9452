// The link with a host at the far end: handshake, ready messages, sending and
// receiving frames, and the host's handshake requests.
#include <string>
#include <vector>

#include "core_fixture.h"
#include "intercom_fixture.h"
#include "nimo/core/kernel.h"
#include "sim_cpu.h"

namespace intercom_test {

namespace {

constexpr uint64_t kNsPerMs = 1'000'000;

// Byte i is seed + 7i modulo 256, so pattern(4, 1) is 1, 8, 15, 22. As 7 is odd, the sequence
// repeats only after 256 bytes, and bytes lost or shifted by less than that show up in a
// comparison.
std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> data(size);
    for(size_t i = 0; i < size; i++) data[i] = static_cast<uint8_t>(seed + i * 7);
    return data;
}

// Written out here rather than built with the host's encoder, so that the device's frames are
// compared with literal bytes.
std::vector<uint8_t> ready_payload(uint8_t channel_id) {
    return {0, channel_id};
}

TEST_F(IntercomTest, HandshakeThenEachOpenedChannelIsAnnounced) {
    run_synced([&] {
        // A single pulse means that the first handshake succeeded without a retry.
        EXPECT_EQ(host.device_pulses_ns().size(), 1u);
        // run_synced() has seen only the host's end of the handshake; the device's own state is
        // waited for separately.
        ASSERT_TRUE(wait_until([&] { return intercom_is_in_sync(intercom); }, 200));
        intercom_channel_open(intercom, IntercomChannelIdStatusLights, Received::callback, nullptr);
        intercom_channel_open(intercom, IntercomChannelIdInput, nullptr, nullptr);
        ASSERT_TRUE(wait_until([&] { return host.frames().size() == 2; }, 100));
    });
    ASSERT_EQ(host.frames().size(), 2u);
    const uint8_t expected[] = {IntercomChannelIdStatusLights, IntercomChannelIdInput};
    for(size_t i = 0; i < 2; i++) {
        const ReceivedFrame& frame = host.frames()[i];
        EXPECT_EQ(frame.channel_id, kMetaChannel);
        EXPECT_EQ(frame.data, ready_payload(expected[i]));
        EXPECT_TRUE(frame.check_ok);
    }
    // One handshake gives one event; opening channels publishes none.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, IntercomEventTypeSyncStateChanged);
    EXPECT_TRUE(events[0].is_in_sync);
    EXPECT_TRUE(log_has("[D][IntercomChannel] \033[0mTHIS side ready: StatusLights\r\n"));
}

// The ready frame for channel 5, byte by byte as the host sees it.
TEST_F(IntercomTest, ReadyFrameOnTheWire) {
    run_synced([&] {
        intercom_channel_open(intercom, IntercomChannelIdBle, nullptr, nullptr);
        ASSERT_TRUE(wait_until([&] { return host.frames().size() == 1; }, 100));
    });
    const WireFrame expected = make_ready(IntercomChannelIdBle);
    // A frame is 1024 bytes: 3 of header, 1019 of payload and 2 of check value, which puts the
    // check value at 1022 and 1023. The literals tie the host's computation to fixed bytes, while
    // check_ok below ties the device's to the host's.
    EXPECT_EQ(expected[1022], 0x95);
    EXPECT_EQ(expected[1023], 0x29);
    ASSERT_EQ(host.frames().size(), 1u);
    EXPECT_EQ(host.frames()[0].data, ready_payload(5));
    EXPECT_TRUE(host.frames()[0].check_ok);
}

// Opening before the first handshake waits for it.
TEST_F(IntercomTest, OpeningBeforeTheHandshakeReturnsOnceItIsDone) {
    uint64_t opened_ns = 0;
    run([&] {
        EXPECT_FALSE(host.synced());
        intercom_channel_open(intercom, IntercomChannelIdCli, nullptr, nullptr);
        // Taken right after the open returns, so it marks the moment the link let the ready
        // message through.
        opened_ns = sim::cpu::now_ns();
        EXPECT_TRUE(host.synced());
        ASSERT_TRUE(wait_until([&] { return host.frames().size() == 1; }, 100));
    });
    ASSERT_EQ(host.phase2_leaders_ns().size(), 1u);
    // The link settles for 100 ms before it lets senders in.
    EXPECT_GE(opened_ns, host.phase2_leaders_ns()[0] + 100 * kNsPerMs);
    // The upper bound shows that the opening waits for the settling and for nothing else.
    EXPECT_LE(opened_ns, host.phase2_leaders_ns()[0] + 102 * kNsPerMs);
}

struct SplitCase {
    size_t size;
    std::vector<uint16_t> frame_sizes;
};

TEST_F(IntercomTest, SendsAreCutIntoFramesOf1019Bytes) {
    // The sizes sit around the frame limit: 1019 fills one frame with no empty one behind it, 1020
    // spills one byte into a second, and 2500 gives 1019 + 1019 + 462.
    const SplitCase cases[] = {
        {1, {1}},
        {1019, {1019}},
        {1020, {1019, 1}},
        {2500, {1019, 1019, 462}},
    };
    std::vector<std::vector<ReceivedFrame>> got;
    run_synced([&] {
        IntercomChannel* channel = open_both_ways(IntercomChannelIdWifiData, nullptr);
        for(const SplitCase& c : cases) {
            const size_t before = host.frames().size();
            const std::vector<uint8_t> data = pattern(c.size, static_cast<uint8_t>(c.size));
            EXPECT_EQ(intercom_tx(channel, data.data(), data.size(), 1000), c.size);
            // Waiting for this send's last frame before the next send keeps the slice taken from
            // `before` free of frames that belong to another case.
            ASSERT_TRUE(wait_until([&] { return host.frames().size() == before + c.frame_sizes.size(); }, 100));
            got.emplace_back(host.frames().begin() + static_cast<long>(before), host.frames().end());
        }
    });
    ASSERT_EQ(got.size(), std::size(cases));
    for(size_t i = 0; i < std::size(cases); i++) {
        const SplitCase& c = cases[i];
        std::vector<uint8_t> joined;
        std::vector<uint16_t> sizes;
        for(const ReceivedFrame& frame : got[i]) {
            EXPECT_EQ(frame.channel_id, IntercomChannelIdWifiData);
            EXPECT_TRUE(frame.check_ok);
            sizes.push_back(frame.data_size);
            joined.insert(joined.end(), frame.data.begin(), frame.data.end());
        }
        EXPECT_EQ(sizes, c.frame_sizes) << c.size;
        EXPECT_EQ(joined, pattern(c.size, static_cast<uint8_t>(c.size))) << c.size;
    }
}

// The host never sends its ready frame here, so nothing may go out. With a limit of 0 the send
// returns 0 within the same tick; with 50 it waits the full 50 ticks and then returns 0.
TEST_F(IntercomTest, SendOnAChannelTheHostHasNotAnnounced) {
    const uint8_t data[] = {1, 2, 3};
    run_synced([&] {
        IntercomChannel* channel = intercom_channel_open(intercom, IntercomChannelIdMatter, nullptr, nullptr);
        uint32_t start = nimo_get_tick();
        EXPECT_EQ(intercom_tx(channel, data, sizeof data, 0), 0u);
        EXPECT_EQ(nimo_get_tick(), start);
        start = nimo_get_tick();
        EXPECT_EQ(intercom_tx(channel, data, sizeof data, 50), 0u);
        EXPECT_EQ(nimo_get_tick() - start, 50u);
        // Gives a frame that was sent by mistake time to reach the host before the check.
        nimo_delay_ms(10);
    });
    EXPECT_TRUE(host_frames_on(IntercomChannelIdMatter).empty());
}

TEST_F(IntercomTest, SenderWaitingForTheHostProceedsWhenItIsReady) {
    const std::vector<uint8_t> data = pattern(40, 9);
    uint32_t waited = 0;
    run_synced([&] {
        IntercomChannel* channel = intercom_channel_open(intercom, IntercomChannelIdCli, nullptr, nullptr);
        // Runs on the simulated processor while the sender below is blocked, so the ready frame
        // arrives in the middle of its wait.
        HostModel::after_ms(300, [&] { host.send(make_ready(IntercomChannelIdCli)); });
        const uint32_t start = nimo_get_tick();
        EXPECT_EQ(intercom_tx(channel, data.data(), data.size(), 5000), data.size());
        waited = nimo_get_tick() - start;
        ASSERT_TRUE(wait_until([&] { return !host_frames_on(IntercomChannelIdCli).empty(); }, 100));
    });
    // The send ends shortly after the ready frame, far from its limit of 5000, so it was woken and
    // did not time out. The 2 ms above 300 leave room for the frame's time on the wire.
    EXPECT_GE(waited, 300u);
    EXPECT_LE(waited, 302u);
    ASSERT_EQ(host_frames_on(IntercomChannelIdCli).size(), 1u);
    EXPECT_EQ(host_frames_on(IntercomChannelIdCli)[0].data, data);
}

// While the host holds the line off, every later frame waits for the one in flight.
TEST_F(IntercomTest, SendWithoutTimeLimitWaitsForTheLink) {
    const std::vector<uint8_t> data = pattern(3000, 1);
    run_synced([&] {
        IntercomChannel* channel = open_both_ways(IntercomChannelIdWifiData, nullptr);
        ASSERT_TRUE(wait_until([&] { return host.frames().size() == 1; }, 100));
        // The 3000 bytes need three frames, 1019 + 1019 + 962. The first stays in flight for the
        // 600 ms, and the call returns only when the last has been accepted. The hold has to stay
        // shorter than the time after which the link declares the other side dead.
        host.set_reading(false);
        HostModel::after_ms(600, [&] { host.set_reading(true); });
        EXPECT_EQ(intercom_tx(channel, data.data(), data.size(), NimoWaitForever), data.size());
        ASSERT_TRUE(wait_until([&] { return host_frames_on(IntercomChannelIdWifiData).size() == 3; }, 100));
    });
    std::vector<uint8_t> joined;
    for(const ReceivedFrame& frame : host_frames_on(IntercomChannelIdWifiData)) {
        joined.insert(joined.end(), frame.data.begin(), frame.data.end());
    }
    EXPECT_EQ(joined, data);
    EXPECT_FALSE(log_has("Other side has died"));
}

TEST_F(IntercomTest, HostFramesReachTheirChannelsCallbacks) {
    Received lights;
    Received wifi;
    const std::vector<uint8_t> full = pattern(1019, 3);
    run_synced([&] {
        open_both_ways(IntercomChannelIdStatusLights, &lights);
        open_both_ways(IntercomChannelIdWifiControl, &wifi);
        host.send(make_frame(IntercomChannelIdStatusLights, pattern(4, 1)));
        host.send(make_frame(IntercomChannelIdWifiControl, full));
        // A frame with no payload is delivered too: the callback runs with size 0, which Received
        // stores as an empty entry.
        host.send(make_frame(IntercomChannelIdStatusLights, {}));
        ASSERT_TRUE(wait_until([&] { return lights.payloads.size() == 2 && wifi.payloads.size() == 1; }, 100));
    });
    EXPECT_EQ(lights.payloads, (std::vector<std::vector<uint8_t>>{pattern(4, 1), {}}));
    ASSERT_EQ(wifi.payloads.size(), 1u);
    EXPECT_EQ(wifi.payloads[0], full);
}

TEST_F(IntercomTest, FirstHandshakeWithoutPhaseTwoFailsAndIsRetried) {
    // The host still answers 0x55 and still takes the device's 0xAA, so in this handshake
    // host.synced() comes true although the device fails. That is why the test uses run() and
    // waits for intercom_is_in_sync(). The setting counts down to 0, so the retry gets its 0xAA.
    host.withheld_phase2 = 1;
    run([&] {
        ASSERT_TRUE(wait_until([&] { return host.device_pulses_ns().size() == 2; }, 3000));
        EXPECT_EQ(log_count(error_line("IntercomSrv", "Initial sync failed, retrying in 500 ms")), 1u);
        ASSERT_TRUE(wait_until([&] { return intercom_is_in_sync(intercom); }, 300));
    });
    ASSERT_GE(host.phase2_leaders_ns().size(), 1u);
    ASSERT_GE(host.device_pulses_ns().size(), 2u);
    // The device's 0xAA of the failed handshake, which marks the start of its wait for the host's.
    const uint64_t phase2 = host.phase2_leaders_ns()[0];
    const uint64_t second_pulse = host.device_pulses_ns()[1];
    // Phase two gives up after a second; the next request comes half a second later.
    EXPECT_GE(second_pulse, phase2 + 1500 * kNsPerMs);
    // 1000 ms of waiting and 500 ms of pause make 1500; 3 ms are left for scheduling.
    EXPECT_LE(second_pulse, phase2 + 1503 * kNsPerMs);
}

// The host's 0xAA comes with bytes behind it; they must not shift the first frame.
TEST_F(IntercomTest, HandshakeLeftoversNeverReachTheFirstFrame) {
    Received lights;
    // It answers late, so that all of it waits in the device's FIFO.
    host.phase2_delay_ms = 3;
    // Bytes equal to both leaders are among them, so the device can neither take them for a new
    // handshake nor pass them on. If they stayed in the FIFO, the host's ready frame would start
    // four bytes late and fail its check.
    host.after_phase2 = {0xAA, 0x12, 0x55, 0x34};
    run_synced([&] {
        open_both_ways(IntercomChannelIdStatusLights, &lights);
        host.send(make_frame(IntercomChannelIdStatusLights, pattern(10, 4)));
        ASSERT_TRUE(wait_until([&] { return lights.payloads.size() == 1; }, 300));
    });
    EXPECT_EQ(lights.payloads, std::vector<std::vector<uint8_t>>{pattern(10, 4)});
    EXPECT_FALSE(log_has("Corrupted frame received"));
}

// A host that keeps sending behind its 0xAA, so that bytes pour in while the
// device clears its FIFOs: the clearing ends, and the link comes up (to fail
// on the first frame, which those bytes are not).
TEST_F(IntercomTest, HostStreamingThroughTheFifoClearingDoesNotHoldTheLink) {
    host.phase2_delay_ms = 3;
    // As many bytes as 64 whole frames. The host model feeds them in as the UART makes room, so
    // the FIFO fills again while the device empties it, and a loop that waited for it to stay
    // empty would run as long as the stream does.
    host.after_phase2.assign(64 * 1024, 0x3C);
    run([&] {
        // The first event is enough: what the link makes of the stream afterwards is left open.
        ASSERT_TRUE(wait_until([&] { return !events.empty(); }, 2000));
        EXPECT_EQ(events[0].type, IntercomEventTypeSyncStateChanged);
        EXPECT_TRUE(events[0].is_in_sync);
    });
}

// A host that starts sending the moment it sees the device's 0xAA, with no
// settling wait of its own: its bytes pour in while the device clears its
// FIFOs, and its frames arrive whole once the device starts receiving.
class HostSendsAtOnceAfterTheHandshake : public IntercomTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(HostSendsAtOnceAfterTheHandshake, ItsFramesArriveWhole) {
    const size_t frame_count = GetParam();
    // One ready frame for each channel id from 0 up, back to back, so the largest parameter must
    // not exceed the number of channels.
    for(size_t i = 0; i < frame_count; i++) {
        const WireFrame ready = make_ready(static_cast<uint8_t>(i));
        host.once_synced.insert(host.once_synced.end(), ready.begin(), ready.end());
    }
    // Outlasts the 100 ms of settling and leaves time for the frames to be received.
    run_synced([&] { nimo_delay_ms(200); });
    for(size_t i = 0; i < frame_count; i++) {
        const IntercomChannelId id = IntercomChannelId(i);
        // No channel is opened on the device, so there is no callback to look at; the log line is
        // the evidence that the frame was decoded and its channel recognised.
        EXPECT_TRUE(log_has(std::string("OTHER side ready: ") + intercom_channel_id_name(id) + "\r\n")) << i;
    }
    EXPECT_FALSE(log_has("[E]"));
}

INSTANTIATE_TEST_SUITE_P(IntercomTest, HostSendsAtOnceAfterTheHandshake, ::testing::Values(1u, 3u, 10u));

TEST_F(IntercomTest, HostResyncKeepsReadyStateAndTrafficResumes) {
    Received lights;
    const std::vector<uint8_t> data = pattern(20, 5);
    run_synced([&] {
        IntercomChannel* channel = open_both_ways(IntercomChannelIdStatusLights, &lights);
        ASSERT_TRUE(wait_until([&] { return host.frames().size() == 1; }, 100));
        host.request_sync(true);
        ASSERT_TRUE(wait_until([&] { return host.syncs() == 2; }, 300));
        // The host counts the handshake as soon as the device's 0xAA arrives, while the device
        // still keeps senders out, so a send that may not wait gets 0. The next one may wait 200
        // ms and outlasts the settling. It succeeds without a new ready frame from the host, which
        // shows that the channel's state survived.
        EXPECT_EQ(intercom_tx(channel, data.data(), data.size(), 0), 0u) << "the link settles first";
        EXPECT_EQ(intercom_tx(channel, data.data(), data.size(), 200), data.size());
        host.send(make_frame(IntercomChannelIdStatusLights, data));
        ASSERT_TRUE(wait_until([&] { return lights.payloads.size() == 1 && host.frames().size() == 2; }, 100));
        // The request line is armed again: a second request is served too.
        host.request_sync(true);
        ASSERT_TRUE(wait_until([&] { return host.syncs() == 3; }, 300));
        EXPECT_EQ(intercom_tx(channel, data.data(), data.size(), 200), data.size());
        ASSERT_TRUE(wait_until([&] { return host.frames().size() == 3; }, 100));
    });
    EXPECT_EQ(lights.payloads, std::vector<std::vector<uint8_t>>{data});
    // One ready frame and two data frames.
    ASSERT_EQ(host.frames().size(), 3u) << "ready messages are not repeated";
    EXPECT_EQ(host.frames()[1].data, data);
    EXPECT_EQ(host.frames()[2].data, data);
    // One event for each handshake, all of them in sync: a request that is served is not announced
    // as a loss.
    ASSERT_EQ(events.size(), 3u);
    for(const IntercomEvent& event : events) EXPECT_TRUE(event.type == IntercomEventTypeSyncStateChanged && event.is_in_sync);
}

// A second falling edge while a handshake runs starts no second one.
TEST_F(IntercomTest, RequestDuringAHandshakeHasNoEffect) {
    run_synced([&] {
        open_both_ways(IntercomChannelIdStatusLights, nullptr);
        host.request_sync(true);
        // Only the line moves: the host's side of the running handshake goes on, so a second
        // handshake on the device would find no partner.
        HostModel::after_ms(2, [&] { host.pulse_request_line(); });
        ASSERT_TRUE(wait_until([&] { return host.syncs() >= 2; }, 300));
        // Longer than the second after which an unanswered handshake gives up, so a wrongly
        // started one would have logged its error by now.
        nimo_delay_ms(1500);
    });
    EXPECT_EQ(host.syncs(), 2);
    // Once synced, the host takes any byte as part of a frame, so a stray leader from the device
    // would remain here as a partial one.
    EXPECT_EQ(host.partial_bytes(), 0u);
    EXPECT_FALSE(log_has("[E]"));
}

// The host asks while a frame is held in flight: the handshake follows that frame.
TEST_F(IntercomTest, ResyncRequestedWhileAFrameIsInFlight) {
    const std::vector<uint8_t> first = pattern(300, 0x21);
    const std::vector<uint8_t> second = pattern(30, 0x61);
    run_synced([&] {
        IntercomChannel* channel = open_both_ways(IntercomChannelIdWifiData, nullptr);
        ASSERT_TRUE(wait_until([&] { return host.frames().size() == 1; }, 100));
        host.set_reading(false);
        EXPECT_EQ(intercom_tx(channel, first.data(), first.size(), 0), first.size());
        nimo_delay_ms(50);
        host.request_sync(true);
        // The frame is held for about 350 ms in all. In the last 300 the host sends its 0x55 every
        // 5 ms without an answer, and the device must not treat that as a failed handshake. When
        // reading resumes, the host takes the old frame whole, since its first byte is a channel
        // id, and then finds the device's leader.
        HostModel::after_ms(300, [&] { host.set_reading(true); });
        ASSERT_TRUE(wait_until([&] { return host.syncs() == 2; }, 1000));
        EXPECT_EQ(intercom_tx(channel, second.data(), second.size(), 500), second.size());
        // The busy channel's ready frame, then `first` and `second`; none is lost or repeated
        // across the handshake.
        ASSERT_TRUE(wait_until([&] { return host.frames().size() == 3; }, 100));
    });
    ASSERT_EQ(host_frames_on(IntercomChannelIdWifiData).size(), 2u);
    EXPECT_EQ(host_frames_on(IntercomChannelIdWifiData)[0].data, first);
    EXPECT_EQ(host_frames_on(IntercomChannelIdWifiData)[1].data, second);
    EXPECT_FALSE(log_has("[E]"));
}

// A host that asks for a handshake of its own right after the first one, while
// the device settles or sends its announcements: each is served, and every
// announcement reaches the host whole.
class ResyncAfterFirstHandshake : public IntercomTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(ResyncAfterFirstHandshake, ServesTheRequestAndKeepsTheAnnouncements) {
    const IntercomChannelId ids[] = {IntercomChannelIdCli, IntercomChannelIdStatusLights, IntercomChannelIdInput};
    run_synced([&] {
        // Counted from the moment the host has the device's 0xAA, so a value below 100 falls into
        // the settling, and one from 100 on falls where the opener's announcements begin to go
        // out.
        HostModel::after_ms(GetParam(), [&] { host.request_sync(true); });
        // Opening waits for the link: on a failed link it would never return.
        core_test::Task opener("Opener", NimoThreadPriorityNormal, [&] {
            for(IntercomChannelId id : ids) intercom_channel_open(intercom, id, nullptr, nullptr);
        });
        // The opener has a thread of its own so that an opening that blocks ends in this timeout,
        // with both counts printed, and does not hang the test.
        ASSERT_TRUE(wait_until([&] { return host.syncs() == 2 && host.frames().size() == std::size(ids); }, 3000))
            << "syncs " << host.syncs() << ", frames " << host.frames().size();
        // Time for a further handshake or a repeated announcement to appear; the exact counts
        // below would then fail.
        nimo_delay_ms(500);
    });
    ASSERT_EQ(host.frames().size(), std::size(ids));
    for(size_t i = 0; i < std::size(ids); i++) {
        // One thread opens the channels one after another, so the announcements arrive in the
        // order of `ids`.
        EXPECT_EQ(host.frames()[i].data, ready_payload(ids[i]));
        EXPECT_TRUE(host.frames()[i].check_ok);
    }
    EXPECT_EQ(host.syncs(), 2);
    EXPECT_FALSE(log_has("[E]"));
}

// Dense steps of 1 ms from 99 to 105 cover the end of the 100 ms settling, where the link changes
// from holding senders back to sending.
INSTANTIATE_TEST_SUITE_P(IntercomTest, ResyncAfterFirstHandshake,
                         ::testing::Values(0u, 20u, 99u, 100u, 101u, 102u, 103u, 104u, 105u, 108u, 110u, 115u, 120u));

}  // namespace

}  // namespace intercom_test
