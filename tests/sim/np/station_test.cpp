// Joins, losses and frames of the simulated station, through the vendor calls alone.
#include <cstdio>
#include <cstring>

#include "FreeRTOS.h"
#include "core_fixture.h"
#include "nimo/core/kernel.h"
#include "np_fixture.h"
#include "task.h"

namespace np_test {

namespace {

// Drives the simulated station from both ends: verbs typed at the air model put access points up,
// change or remove them, and vendor calls made in a task of the chip join, send and listen. The
// fixture keeps what came back in told() for events and received() for frames, each with the
// thread it arrived in. Its air model outlives a run(), so a network set up before is still there
// in a second one, while tests that go through a table build a new air for each row. A body boots
// the processor before it joins, and times are measured in the chip's own milliseconds.
class Station : public NpTest {};

// One network on the air and one attempt to join it. The access point's pass phrase is put into a
// verb line, so one with a space carries its own quotes, while the station's goes to the call as
// it is.
struct JoinCase {
    const char* kind;           // the access point's security
    const char* ap_passphrase;  // hex:... where it is a key
    sl_wifi_security_t asked;
    const char* passphrase;
    sl_status_t expected;
};

// A wrong kind of security is reported as a mismatch whatever the pass phrase, and only a fitting
// kind with a wrong phrase is a failed authentication. Mixed and transition networks accept each
// of their kinds. Asking for enterprise is not supported, even where the network is plain WPA2.
// The hex key of the first WEP row spells the same ten characters as the station's "1234567890".
const JoinCase kJoinCases[] = {
    {"open", "", SL_WIFI_OPEN, "", SL_STATUS_OK},
    {"open", "", SL_WIFI_WPA2, "whatever1", SL_STATUS_SI91X_SECURITY_MISMATCH},
    {"wpa2", "\"correct horse\"", SL_WIFI_WPA2, "correct horse", SL_STATUS_OK},
    {"wpa2", "\"correct horse\"", SL_WIFI_WPA2, "correct horsE", SL_STATUS_SI91X_AUTHENTICATION_FAILED},
    {"wpa2", "\"correct horse\"", SL_WIFI_OPEN, "", SL_STATUS_SI91X_SECURITY_MISMATCH},
    {"wpa2", "\"correct horse\"", SL_WIFI_WPA3, "correct horse", SL_STATUS_SI91X_SECURITY_MISMATCH},
    {"wpa", "tkip-only", SL_WIFI_WPA, "tkip-only", SL_STATUS_OK},
    {"wpa", "tkip-only", SL_WIFI_WPA2, "tkip-only", SL_STATUS_SI91X_SECURITY_MISMATCH},
    {"wpa-wpa2", "mixed-mode", SL_WIFI_WPA, "mixed-mode", SL_STATUS_OK},
    {"wpa-wpa2", "mixed-mode", SL_WIFI_WPA2, "mixed-mode", SL_STATUS_OK},
    {"wpa-wpa2", "mixed-mode", SL_WIFI_WPA_WPA2_MIXED, "mixed-mode", SL_STATUS_OK},
    {"wep", "hex:31323334353637383930", SL_WIFI_WEP, "1234567890", SL_STATUS_OK},
    {"wep", "abcde", SL_WIFI_WEP, "abcdf", SL_STATUS_SI91X_AUTHENTICATION_FAILED},
    {"wpa3", "sae-secret", SL_WIFI_WPA3, "sae-secret", SL_STATUS_OK},
    {"wpa3", "sae-secret", SL_WIFI_WPA2, "sae-secret", SL_STATUS_SI91X_SECURITY_MISMATCH},
    {"wpa3-transition", "both-ways", SL_WIFI_WPA2, "both-ways", SL_STATUS_OK},
    {"wpa3-transition", "both-ways", SL_WIFI_WPA3, "both-ways", SL_STATUS_OK},
    {"wpa3-transition", "both-ways", SL_WIFI_WPA3_TRANSITION, "wrong-way", SL_STATUS_SI91X_AUTHENTICATION_FAILED},
    {"wpa2-enterprise", "", SL_WIFI_WPA2, "anything", SL_STATUS_SI91X_SECURITY_MISMATCH},
    {"wpa3-enterprise", "", SL_WIFI_OPEN, "", SL_STATUS_SI91X_SECURITY_MISMATCH},
    {"wpa2", "\"correct horse\"", SL_WIFI_WPA2_ENTERPRISE, "correct horse", SL_STATUS_NOT_SUPPORTED},
};

TEST_F(Station, JoinChecksTheSecurityKindAndThePassPhrase) {
    for(const JoinCase& c : kJoinCases) {
        SCOPED_TRACE(std::string(c.kind) + " asked " + std::to_string(c.asked) + " with " + c.passphrase);
        sim::np::reset();
        // A new air for each row, because they all call their network "lab" and an earlier one
        // with other security would still be there to join.
        sim::world::Air air_model;
        sim::world::VerbTable verbs;
        air_model.register_verbs(verbs);
        std::string line = std::string("ap add lab security ") + c.kind;
        // An open or enterprise row has no pass phrase, and the word is then left out of the line
        // altogether.
        if(*c.ap_passphrase) line += std::string(" passphrase ") + c.ap_passphrase;
        // rfind with position 0 asks whether the answer starts with "ok "; the address that
        // follows does not matter here.
        ASSERT_EQ(verbs.answer(line).rfind("ok ", 0), 0u) << verbs.answer(line);
        run([&] {
            boot();
            EXPECT_EQ(join("lab", c.asked, c.passphrase), c.expected);
            sl_si91x_rsp_wireless_info_t info{};
            // A refused join must leave the station on no network, not half joined.
            EXPECT_EQ(sl_wifi_get_wireless_info(&info),
                      c.expected == SL_STATUS_OK ? SL_STATUS_OK : SL_STATUS_SI91X_NOT_JOINED);
        });
    }
}

TEST_F(Station, UnknownWeakOrSilentNetworksAreNotFoundAfterTheJoinsTime) {
    // Without a bssid in the line the air hands out addresses in the order of adding, hence 01 and
    // then 02.
    ASSERT_EQ(air("ap add faint signal -91"), "ok 02:a1:00:00:00:01");
    ASSERT_EQ(air("ap add sleeping"), "ok 02:a1:00:00:00:02");
    ASSERT_EQ(air("ap off sleeping"), "ok");
    run([&] {
        boot();
        for(const char* ssid : {"nowhere", "faint", "sleeping"}) {
            SCOPED_TRACE(ssid);
            // A name that does not exist, one too weak at -91 and one switched off look the same
            // to the station, and each takes the full time of a join to fail.
            uint32_t ms = ms_taken([&] { EXPECT_EQ(join(ssid, SL_WIFI_OPEN, ""), SL_STATUS_SI91X_NO_AP_FOUND); });
            EXPECT_NEAR(static_cast<double>(ms), 1001, 2.0);
        }
    });
    // The network kept its settings while it was off, so switching it on is enough for the next
    // join to find it.
    ASSERT_EQ(air("ap on sleeping"), "ok");
    run([&] {
        boot();
        EXPECT_EQ(join("sleeping", SL_WIFI_OPEN, ""), SL_STATUS_OK);
    });
}

TEST_F(Station, JoinsTheStrongestOfOneNameAndTellsItsLink) {
    // The weakest of the three is open. Were it chosen, the WPA2 join below would end in a
    // security mismatch.
    ASSERT_EQ(air("ap add \"two rooms\" bssid 02:00:00:00:00:0a channel 1 signal -70"), "ok 02:00:00:00:00:0a");
    ASSERT_EQ(air("ap add \"two rooms\" bssid 02:00:00:00:00:0b channel 9 signal -48 security wpa2 passphrase "
                  "\"two words\""),
              "ok 02:00:00:00:00:0b");
    ASSERT_EQ(air("ap add \"two rooms\" bssid 02:00:00:00:00:0c channel 9 signal -40 security wpa2 passphrase "
                  "\"two words\""),
              "ok 02:00:00:00:00:0c");
    // Takes the strongest at -40 off the air, which leaves -48 as the best. The join must go by
    // what can be heard now, not by all that was added.
    ASSERT_EQ(air("ap off 02:00:00:00:00:0c"), "ok");
    run([&] {
        boot();
        EXPECT_EQ(join("two rooms", SL_WIFI_WPA2, "two words"), SL_STATUS_OK);
        // Joining again is refused even with the same network and phrase, and the link stays as it
        // was for the checks below.
        EXPECT_EQ(join("two rooms", SL_WIFI_WPA2, "two words"), SL_STATUS_SI91X_ALREADY_JOINED);
        sl_si91x_rsp_wireless_info_t info{};
        uint32_t ms = ms_taken([&] { ASSERT_EQ(sl_wifi_get_wireless_info(&info), SL_STATUS_OK); });
        EXPECT_EQ(ms, 1u);
        EXPECT_EQ(info.wlan_state, 1);
        EXPECT_EQ(info.channel_number, 9);
        EXPECT_STREQ(reinterpret_cast<const char*>(info.ssid), "two rooms");
        EXPECT_EQ(info.sec_type, SL_WIFI_WPA2);
        // The last byte of the address tells the three apart; 0b is the one at -48.
        EXPECT_EQ(info.bssid[5], 0x0b);
        EXPECT_EQ(std::memcmp(info.mac_address, sim::np::identity().wifi_mac.octet, 6), 0);
        int32_t rssi = 0;
        ASSERT_EQ(sl_wifi_get_signal_strength(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, &rssi), SL_STATUS_OK);
        EXPECT_EQ(rssi, -48);
        EXPECT_EQ(sl_net_down(SL_NET_WIFI_CLIENT_1_INTERFACE), SL_STATUS_OK);
        // The first call left the network, so the second finds nothing to leave and says so.
        EXPECT_EQ(sl_net_down(SL_NET_WIFI_CLIENT_1_INTERFACE), SL_STATUS_SI91X_NOT_JOINED);
        EXPECT_EQ(sl_wifi_get_signal_strength(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, &rssi), SL_STATUS_SI91X_NOT_JOINED);
    });
    EXPECT_NE(air("station").find("idle"), std::string::npos);
}

TEST_F(Station, ANameOfAnyThirtyTwoBytesIsJoinedByItsBytesAndTheSignalFollowsTheAir) {
    // A zero in the middle and 0xFF at the end: code that treated the name as a C string would
    // stop after three bytes.
    std::string name(32, 'n');
    name[3] = '\0';
    name[31] = '\xFF';
    std::string hex = "hex:";
    for(char c : name) {
        char pair[3];
        // Two digits and the terminating zero fill the buffer exactly. The cast keeps 0xFF from
        // being widened as a negative char, which would print as ffffffff.
        std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(c));
        hex += pair;
    }
    ASSERT_EQ(air("ap add " + hex + " bssid 02:00:00:00:00:aa"), "ok 02:00:00:00:00:aa");
    run([&] {
        boot();
        // The first 31 bytes are a different name, so leaving out the last one must find nothing.
        EXPECT_EQ(join(name.substr(0, 31), SL_WIFI_OPEN, ""), SL_STATUS_SI91X_NO_AP_FOUND);
        ASSERT_EQ(join(name, SL_WIFI_OPEN, ""), SL_STATUS_OK);
        // Changed while joined: the station reads the present signal, not the one from its join,
        // and -83 is still enough to keep the link.
        EXPECT_EQ(air("ap signal 02:00:00:00:00:aa -83"), "ok");
        int32_t rssi = 0;
        ASSERT_EQ(sl_wifi_get_signal_strength(SL_WIFI_CLIENT_INTERFACE, &rssi), SL_STATUS_OK);
        EXPECT_EQ(rssi, -83);
        sl_si91x_rsp_wireless_info_t info{};
        ASSERT_EQ(sl_wifi_get_wireless_info(&info), SL_STATUS_OK);
        EXPECT_EQ(std::memcmp(info.ssid, name.data(), 32), 0);
        // A name of 32 bytes has no zero of its own to end it, so the byte after it in the answer
        // must be one.
        EXPECT_EQ(info.ssid[32], 0);
    });
}

TEST_F(Station, ANetworkThatLeavesTheAirIsLostWithAJoinEventInTheEventThread) {
    // Switched off, removed, or faded to -95. The station cannot tell them apart and must report
    // the same loss for each.
    const char* ways[] = {"ap off cafe", "ap remove cafe", "ap signal cafe -95"};
    for(const char* way : ways) {
        SCOPED_TRACE(way);
        sim::np::reset();
        // The fixture lives through all three rounds, so the events of the last one are cleared or
        // the count of one below would be wrong.
        told().clear();
        sim::world::Air air_model;
        sim::world::VerbTable verbs;
        air_model.register_verbs(verbs);
        ASSERT_EQ(verbs.answer("ap add cafe").rfind("ok", 0), 0u);
        run([&] {
            boot();
            ASSERT_EQ(join("cafe", SL_WIFI_OPEN, ""), SL_STATUS_OK);
            EXPECT_NE(verbs.answer("station").find("joined 02:a1:00:00:00:01"), std::string::npos);
            EXPECT_EQ(verbs.answer(way), "ok");
            // The loss is told from the event thread, so this task has to wait for it before it
            // looks.
            wait_for_events(1);
            ASSERT_EQ(told().size(), 1u);
            EXPECT_EQ(told()[0].event, SL_WIFI_JOIN_EVENT | SL_WIFI_EVENT_FAIL_INDICATION);
            EXPECT_EQ(told()[0].thread, "NwpEvent");
            uint32_t status = 0;
            ASSERT_EQ(told()[0].data.size(), 4u);
            // The event's data is kept as plain bytes; copying them out avoids reading a 32-bit
            // value at an address that may not be aligned for it.
            std::memcpy(&status, told()[0].data.data(), 4);
            EXPECT_EQ(status, SL_STATUS_SI91X_NO_AP_FOUND);
            // A well-formed broadcast frame, so that the lost network is the only reason to refuse
            // it.
            const uint8_t frame[60] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
            EXPECT_EQ(sl_wifi_send_raw_data_frame(SL_WIFI_CLIENT_INTERFACE, frame, sizeof frame),
                      SL_STATUS_SI91X_NOT_JOINED);
            EXPECT_EQ(sl_wifi_disconnect(SL_WIFI_CLIENT_INTERFACE), SL_STATUS_SI91X_NOT_JOINED);
        });
    }
}

// Needs a size of at least 14, as bytes up to 13 are written whatever the size. The destination
// covers the first six bytes of the pattern.
std::vector<uint8_t> frame_to(const std::array<uint8_t, 6>& destination, size_t size, uint8_t seed) {
    std::vector<uint8_t> frame(size);
    // The seed makes each frame's content its own, so a swapped or damaged frame shows up in a
    // comparison. With seed 2, byte 6 is 2 + 42 = 44; larger sums wrap at 256.
    for(size_t i = 0; i < size; i++) frame[i] = static_cast<uint8_t>(seed + i * 7);
    std::copy(destination.begin(), destination.end(), frame.begin());
    // Bytes 12 and 13 are the EtherType, the same in every frame built here.
    frame[12] = 0x88;
    frame[13] = 0xB5;
    return frame;
}

TEST_F(Station, FramesCrossTheSegmentBothWaysByteForByteAndInOrder) {
    ASSERT_EQ(air("ap add lab bssid 02:00:00:00:00:aa"), "ok 02:00:00:00:00:aa");
    std::vector<std::vector<uint8_t>> heard;
    ASSERT_TRUE(air_model_.listen(bssid_of("02:00:00:00:00:aa"),
                                  [&](std::span<const uint8_t> frame) { heard.emplace_back(frame.begin(), frame.end()); }));
    std::array<uint8_t, 6> own;
    std::memcpy(own.data(), sim::np::identity().wifi_mac.octet, 6);
    const std::array<uint8_t, 6> broadcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const std::array<uint8_t, 6> multicast = {0x33, 0x33, 0x00, 0x00, 0x00, 0x01};
    const std::array<uint8_t, 6> someone = {0x02, 0x99, 0x99, 0x99, 0x99, 0x99};
    // For the station are its own address, broadcast and multicast. The frame for someone else and
    // the one of 1519 bytes are mixed in between, so the check also shows that dropping one does
    // not disturb the order of the others.
    std::vector<std::vector<uint8_t>> in = {frame_to(own, 1514, 1), frame_to(broadcast, 42, 2),
                                            frame_to(someone, 100, 3), frame_to(multicast, 86, 4),
                                            frame_to(own, 1519, 5), frame_to(own, 60, 6)};
    std::vector<std::vector<uint8_t>> out = {frame_to(someone, 1514, 7), frame_to(broadcast, 14, 8)};
    run([&] {
        boot();
        // Sent before the join, these are refused and must not reach the segment. The comparison
        // with heard would otherwise find each of them twice.
        for(const auto& frame : out) {
            EXPECT_EQ(sl_wifi_send_raw_data_frame(SL_WIFI_CLIENT_INTERFACE, frame.data(),
                                                  static_cast<uint16_t>(frame.size())),
                      SL_STATUS_SI91X_NOT_JOINED);
        }
        ASSERT_EQ(join("lab", SL_WIFI_OPEN, ""), SL_STATUS_OK);
        for(const auto& frame : out) {
            uint32_t ms = ms_taken([&] {
                EXPECT_EQ(sl_wifi_send_raw_data_frame(SL_WIFI_CLIENT_INTERFACE, frame.data(),
                                                      static_cast<uint16_t>(frame.size())),
                          SL_STATUS_OK);
            });
            // Sending a frame does not take up the caller's time, unlike the commands, which have
            // modelled durations.
            EXPECT_EQ(ms, 0u);
        }
        // One byte short of the 14-byte Ethernet header; the 14-byte frame sent above is the
        // shortest that passes.
        const uint8_t runt[13] = {};
        EXPECT_EQ(sl_wifi_send_raw_data_frame(SL_WIFI_CLIENT_INTERFACE, runt, sizeof runt), SL_STATUS_INVALID_PARAMETER);
        for(const auto& frame : in) air_model_.from_segment(bssid_of("02:00:00:00:00:aa"), frame);
        // Gives the receive thread time to hand over the frames before the processor is stopped
        // with the task.
        nimo_delay_ms(10);
    });
    EXPECT_EQ(heard, out);
    // Not the one for someone else, not the one too long for the station.
    ASSERT_EQ(received().size(), 4u);
    // Positions in the list of frames put on the segment; 2 and 4 are the two dropped.
    const size_t kept[] = {0, 1, 3, 5};
    for(size_t i = 0; i < received().size(); i++) {
        EXPECT_EQ(received()[i].frame, in[kept[i]]) << i;
        // The length is that of the frame on the air, so 42 for the short one even though 60 bytes
        // of it can be read.
        EXPECT_EQ(received()[i].length, in[kept[i]].size());
        EXPECT_EQ(received()[i].thread, "NwpRx");
    }
    // The 42-byte frame reads as 60, zeros after it.
    std::vector<uint8_t> padded = in[1];
    padded.resize(60, 0);
    EXPECT_EQ(received()[1].first60, padded);
    // The frame that was too long is counted by the access point's side, while the one for someone
    // else is not an error.
    EXPECT_NE(air("ap list").find("oversized 1"), std::string::npos) << air("ap list");
}

TEST_F(Station, FramesBeyondTheReceiveBuffersAreCountedNotKept) {
    ASSERT_EQ(air("ap add lab bssid 02:00:00:00:00:aa"), "ok 02:00:00:00:00:aa");
    const std::array<uint8_t, 6> broadcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    run([&] {
        boot();
        ASSERT_EQ(join("lab", SL_WIFI_OPEN, ""), SL_STATUS_OK);
        // Each frame then holds the receive thread for a millisecond, so buffers are freed slowly.
        receive_delay = [] { nimo_delay_ms(1); };
        // Forty at once, while the receive thread cannot run: 32 buffers hold them.
        for(uint8_t i = 0; i < 40; i++) air_model_.from_segment(bssid_of("02:00:00:00:00:aa"), frame_to(broadcast, 64, i));
        // Enough for the 32 frames kept at a millisecond each.
        nimo_delay_ms(100);
        // Takes the delay away again once the frames are through.
        receive_delay = nullptr;
    });
    ASSERT_EQ(received().size(), 32u);
    // The first 32 survive in their order: with no buffer free it is the newcomer that is dropped,
    // not an older frame.
    for(uint8_t i = 0; i < 32; i++) EXPECT_EQ(received()[i].frame, frame_to(broadcast, 64, i));
    sim::np::StationCounters counters = sim::np::station_counters();
    // Dropped frames are not counted as received, so 32 and 8 add up to the 40 sent.
    EXPECT_EQ(counters.received, 32u);
    EXPECT_EQ(counters.overflowed, 8u);
    EXPECT_NE(air("station").find("overflowed 8"), std::string::npos);
}

TEST_F(Station, CommandsOfSeveralTasksQueueAndTakeTheirModelledTimes) {
    ASSERT_EQ(air("ap add lab"), "ok 02:a1:00:00:00:01");
    run([&] {
        EXPECT_EQ(ms_taken([] { boot(); }), 200u);
        uint32_t query_done = 0;
        // Made before the join is called, but at a priority that lets this task go on and issue
        // the join first.
        core_test::Task other("Other", NimoThreadPriorityNormal, [&] {
            sl_mac_address_t mac{};
            EXPECT_EQ(sl_wifi_get_mac_address(SL_WIFI_CLIENT_INTERFACE, &mac), SL_STATUS_OK);
            query_done = static_cast<uint32_t>(xTaskGetTickCount());
        });
        uint32_t start = static_cast<uint32_t>(xTaskGetTickCount());
        EXPECT_NEAR(static_cast<double>(ms_taken([] { EXPECT_EQ(join("lab", SL_WIFI_OPEN, ""), SL_STATUS_OK); })),
                    1001, 1.0);
        // Lets the other task take its answer and write the time before it is read.
        nimo_delay_ms(5);
        // The query came while the join held the processor: it was answered after it.
        EXPECT_GE(query_done - start, 1001u);
        // The difference is unsigned. Had the query never finished, query_done would still be 0
        // and the result would wrap to a huge number, which fails here.
        EXPECT_LE(query_done - start, 1003u);
        EXPECT_EQ(ms_taken([] { EXPECT_EQ(sl_wifi_disconnect(SL_WIFI_CLIENT_INTERFACE), SL_STATUS_OK); }), 20u);
        sl_wifi_client_configuration_t hurried{};
        std::memcpy(hurried.ssid.value, "lab", 3);
        hurried.ssid.length = 3;
        // A join needs about a second, so a limit of 300 ms runs out first and the call comes back
        // with a timeout instead of waiting for the outcome.
        EXPECT_EQ(ms_taken([&] { EXPECT_EQ(sl_wifi_connect(SL_WIFI_CLIENT_INTERFACE, &hurried, 300), SL_STATUS_TIMEOUT); }),
                  301u);
        // The join given up above would have had some 700 ms to go; stopping the processor does
        // not wait for it.
        EXPECT_EQ(ms_taken([] { EXPECT_EQ(sl_wifi_deinit(), SL_STATUS_OK); }), 10u);
    });
}

TEST_F(Station, StoppingOrRestartingTheProcessorEndsWhatItWasDoing) {
    ASSERT_EQ(air("ap add lab bssid 02:00:00:00:00:aa"), "ok 02:00:00:00:00:aa");
    run([&] {
        boot();
        ASSERT_EQ(join("lab", SL_WIFI_OPEN, ""), SL_STATUS_OK);
        boot();  // a second boot restarts it: the station is on no network
        sl_si91x_rsp_wireless_info_t info{};
        EXPECT_EQ(sl_wifi_get_wireless_info(&info), SL_STATUS_SI91X_NOT_JOINED);
        EXPECT_NE(air("station").find("idle"), std::string::npos);

        sl_wifi_scan_configuration_t configuration = default_wifi_scan_configuration;
        // The scan is only started here and its result comes later as an event, which is why the
        // call answers "in progress".
        ASSERT_EQ(sl_wifi_start_scan(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, nullptr, &configuration), SL_STATUS_IN_PROGRESS);
        ASSERT_EQ(join("lab", SL_WIFI_OPEN, ""), SL_STATUS_OK);  // after the scan, which the radio finishes first
        wait_for_events(1);
        // The one event is the scan's. A join that succeeds is told by its return value alone.
        ASSERT_EQ(told().size(), 1u);
        EXPECT_EQ(sl_wifi_deinit(), SL_STATUS_OK);
        EXPECT_NE(air("station").find("idle"), std::string::npos);
        // Sent to the broadcast address, so a running, joined station would have taken it; nothing
        // may arrive after the stop.
        air_model_.from_segment(bssid_of("02:00:00:00:00:aa"), std::vector<uint8_t>(60, 0xFF));
        nimo_delay_ms(10);
        EXPECT_TRUE(received().empty());
        // With the processor stopped the answer is that it is not initialized, which takes the
        // place of the "not joined" given by a running one.
        EXPECT_EQ(sl_net_down(SL_NET_WIFI_CLIENT_1_INTERFACE), SL_STATUS_NOT_INITIALIZED);
        const uint8_t frame[60] = {};
        EXPECT_EQ(sl_wifi_send_raw_data_frame(SL_WIFI_CLIENT_INTERFACE, frame, sizeof frame), SL_STATUS_NOT_INITIALIZED);
    });
}

TEST_F(Station, ProfilesCredentialsAndTheAccessPointInterfaces) {
    // This body does not call boot(): profiles and credentials can be set and read without it.
    run([&] {
        sl_net_wifi_client_profile_t profile{};
        EXPECT_EQ(sl_net_get_profile(SL_NET_WIFI_CLIENT_1_INTERFACE, SL_NET_PROFILE_ID_1, &profile), SL_STATUS_NOT_FOUND);
        profile.config.security = SL_WIFI_WPA3;
        EXPECT_EQ(sl_net_set_profile(SL_NET_WIFI_CLIENT_1_INTERFACE, SL_NET_PROFILE_ID_1, &profile), SL_STATUS_OK);
        sl_net_wifi_client_profile_t read{};
        EXPECT_EQ(sl_net_get_profile(SL_NET_WIFI_CLIENT_1_INTERFACE, SL_NET_PROFILE_ID_1, &read), SL_STATUS_OK);
        EXPECT_EQ(read.config.security, SL_WIFI_WPA3);
        // Auto join is a way to ask for a connection, not a place to store a profile, so writing
        // to it is refused.
        EXPECT_EQ(sl_net_set_profile(SL_NET_WIFI_CLIENT_1_INTERFACE, SL_NET_AUTO_JOIN, &profile),
                  SL_STATUS_INVALID_PARAMETER);
        EXPECT_EQ(sl_net_set_profile(SL_NET_WIFI_AP_1_INTERFACE, SL_NET_PROFILE_ID_0, &profile), SL_STATUS_NOT_SUPPORTED);
        // 64 characters and the terminating zero. 64 is the longest key accepted, and the refused
        // length of 65 still lies within the array.
        const char key[65] = "0123456789012345678901234567890123456789012345678901234567890123";
        EXPECT_EQ(sl_net_set_credential(1, SL_NET_WIFI_PSK, key, 64), SL_STATUS_OK);
        EXPECT_EQ(sl_net_set_credential(1, SL_NET_WIFI_PSK, key, 65), SL_STATUS_INVALID_PARAMETER);
        EXPECT_EQ(sl_net_init(SL_NET_WIFI_AP_1_INTERFACE, nullptr, nullptr, nullptr), SL_STATUS_NOT_SUPPORTED);
        EXPECT_EQ(sl_net_up(SL_NET_WIFI_AP_1_INTERFACE, SL_NET_PROFILE_ID_0), SL_STATUS_NOT_SUPPORTED);
        EXPECT_EQ(sl_net_down(SL_NET_WIFI_AP_2_INTERFACE), SL_STATUS_NOT_SUPPORTED);
        EXPECT_EQ(sl_net_deinit(SL_NET_WIFI_AP_1_INTERFACE), SL_STATUS_NOT_SUPPORTED);
        // Only profile 1 was set above, so bringing the interface up with profile 0 has nothing to
        // go by.
        EXPECT_EQ(sl_net_up(SL_NET_WIFI_CLIENT_1_INTERFACE, SL_NET_PROFILE_ID_0), SL_STATUS_NOT_FOUND);
    });
}

}  // namespace

}  // namespace np_test
