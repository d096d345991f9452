// Link errors: corrupt frames and their dump, a host that stops reading, a
// handshake the host asked for and then ignored; each ends in the failed state.
#include <cstdio>
#include <string>
#include <vector>

#include "core_fixture.h"
#include "intercom_fixture.h"
#include "nimo/core/kernel.h"

namespace intercom_test {

namespace {

constexpr uint32_t kFailedReportMs = 5000;

WireFrame with_size(WireFrame frame, uint16_t size) {
    frame[1] = static_cast<uint8_t>(size);
    frame[2] = static_cast<uint8_t>(size >> 8);
    return frame;
}

WireFrame with_check(WireFrame frame, uint16_t check) {
    frame[1022] = static_cast<uint8_t>(check);
    frame[1023] = static_cast<uint8_t>(check >> 8);
    return frame;
}

// A check value over the header and the 1019 bytes a frame can hold, whatever its size says.
WireFrame with_held_check(const WireFrame& frame) {
    return with_check(frame, wire_check({frame.data(), 3 + 1019}));
}

std::string check_line(const WireFrame& frame) {
    char line[32];
    std::snprintf(line, sizeof line, "\r\ncheck: 0x%04X", static_cast<unsigned>(frame[1022] | frame[1023] << 8));
    return line;
}

struct CorruptCase {
    const char* what;
    WireFrame frame;
    const char* header;
    bool payload_dumped;
};

const std::vector<uint8_t> kPayload(1019, 0x3C);

// The link went from synchronised to the failed state with `message`.
void expect_failed_with(const std::vector<IntercomEvent>& events, const char* message) {
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[1].type, IntercomEventTypeSyncStateChanged);
    EXPECT_FALSE(events[1].is_in_sync);
    EXPECT_EQ(events[2].type, IntercomEventTypeError);
    EXPECT_STREQ(events[2].message, message);
}

TEST_F(IntercomTest, FrameOfTheLargestSizeIsAccepted) {
    Received lights;
    run_synced([&] {
        open_both_ways(IntercomChannelIdStatusLights, &lights);
        host.send(make_frame(IntercomChannelIdStatusLights, kPayload));
        ASSERT_TRUE(wait_until([&] { return lights.payloads.size() == 1; }, 100));
    });
    EXPECT_EQ(lights.payloads[0], kPayload);
    EXPECT_FALSE(log_has("Corrupted"));
}

// Only a frame whose check value holds has a channel byte to go by: its payload
// is dumped unless it belongs to a key-store channel.
TEST_F(IntercomTest, CorruptFramesAreDumpedAndFailTheLink) {
    const WireFrame good = make_frame(IntercomChannelIdStatusLights, kPayload);
    const uint16_t good_check = static_cast<uint16_t>(good[1022] | good[1023] << 8);
    // The check value a host would write for 1020 bytes: the first check byte counts too.
    const WireFrame oversized = with_size(good, 1020);
    const uint16_t oversized_check = wire_check({oversized.data(), 3 + 1020});
    const CorruptCase cases[] = {
        {"bad check", with_check(good, static_cast<uint16_t>(good_check ^ 0x0100)),
         "chan : 3\r\nsize : 1019\r\ndata : \r\n", false},
        {"1020 bytes", with_check(oversized, oversized_check), "chan : 3\r\nsize : 1020\r\ndata : \r\n", false},
        {"1020 bytes, check over the bytes held", with_held_check(oversized),
         "chan : 3\r\nsize : 1020\r\ndata : \r\n", true},
    };
    for(const CorruptCase& c : cases) {
        Received lights;
        run_synced([&] {
            open_both_ways(IntercomChannelIdStatusLights, &lights);
            host.send(c.frame);
            ASSERT_TRUE(wait_until([&] { return log_has("Corrupted frame received"); }, 100)) << c.what;
            nimo_delay_ms(kFailedReportMs + 10);
        });
        EXPECT_TRUE(lights.payloads.empty()) << c.what;
        EXPECT_TRUE(log_has(c.header)) << c.what;
        if(c.payload_dumped) {
            EXPECT_EQ(log_count("\r\n3C 3C"), 32u) << "32 bytes a line, 1019 bytes: " << c.what;
        } else {
            EXPECT_TRUE(log_has("(bad check value: payload withheld)")) << c.what;
            EXPECT_FALSE(log_has("3C 3C")) << c.what;
        }
        EXPECT_TRUE(log_has(check_line(c.frame))) << c.what;
        // The failed state keeps reporting.
        EXPECT_EQ(log_count(error_line("IntercomSrv", "Corrupted frame received")), 2u) << c.what;
        ASSERT_NO_FATAL_FAILURE(expect_failed_with(events, "Corrupted frame received")) << c.what;
    }
}

// Keys and signatures travel on the key-store channels: their payload stays out
// of the log, also when the channel byte of a corrupt frame no longer says so.
TEST_F(IntercomTest, DumpWithholdsTheKeyStoreChannelsPayload) {
    const std::vector<uint8_t> secret(64, 0xC3);
    WireFrame flipped = make_frame(IntercomChannelIdCryptoBackup, secret);
    flipped[0] = IntercomChannelIdCli;
    struct Case {
        const char* what;
        WireFrame frame;
        const char* reason;
    };
    const Case cases[] = {
        {"crypto backup, bad check", with_check(make_frame(IntercomChannelIdCryptoBackup, secret), 0x1234),
         "(bad check value: payload withheld)"},
        {"TLS crypto, bad check", with_check(make_frame(IntercomChannelIdTlsCrypto, secret), 0x1234),
         "(bad check value: payload withheld)"},
        {"crypto backup, channel byte flipped", flipped, "(bad check value: payload withheld)"},
        {"TLS crypto, sound check, 1020 bytes",
         with_held_check(with_size(make_frame(IntercomChannelIdTlsCrypto, secret), 1020)),
         "(key-store channel: payload withheld)"},
    };
    for(const Case& c : cases) {
        run_synced([&] {
            host.send(c.frame);
            ASSERT_TRUE(wait_until([&] { return log_has("Corrupted frame received"); }, 100)) << c.what;
        });
        EXPECT_TRUE(log_has("chan : " + std::to_string(c.frame[0]) + "\r\n")) << c.what;
        EXPECT_TRUE(log_has(c.reason)) << c.what;
        EXPECT_FALSE(log_has("C3 C3")) << c.what;
        EXPECT_TRUE(log_has(check_line(c.frame))) << c.what;
    }
}

TEST_F(IntercomTest, HostThatStopsReadingIsDeclaredDead) {
    const std::vector<uint8_t> data(100, 0x42);
    uint32_t sent_at = 0;
    uint32_t died_at = 0;
    run_synced([&] {
        IntercomChannel* channel = open_both_ways(IntercomChannelIdWifiData, nullptr);
        host.set_reading(false);
        sent_at = nimo_get_tick();
        EXPECT_EQ(intercom_tx(channel, data.data(), data.size(), 0), data.size());
        ASSERT_TRUE(wait_until([&] { return log_has("Other side has died"); }, 1100));
        died_at = nimo_get_tick();
        // The link stays closed to senders.
        EXPECT_EQ(intercom_tx(channel, data.data(), data.size(), 50), 0u);
    });
    EXPECT_GE(died_at - sent_at, 1000u);
    EXPECT_LE(died_at - sent_at, 1002u);
    ASSERT_EQ(events.size(), 3u);
    expect_failed_with(events, "Other side has died");
}

TEST_F(IntercomTest, HostSilentDuringItsOwnResyncFailsTheLink) {
    uint32_t asked_at = 0;
    uint32_t failed_at = 0;
    run_synced([&] {
        nimo_delay_ms(150);
        EXPECT_TRUE(intercom_is_in_sync(intercom));
        asked_at = nimo_get_tick();
        host.request_sync(false);
        ASSERT_TRUE(wait_until([&] { return log_has("Externally requested sync failed"); }, 1100));
        failed_at = nimo_get_tick();
        EXPECT_FALSE(intercom_is_in_sync(intercom));
    });
    EXPECT_GE(failed_at - asked_at, 1000u);
    EXPECT_LE(failed_at - asked_at, 1002u);
    EXPECT_TRUE(log_has(error_line("IntercomSrv", "Externally requested sync failed")));
}

}  // namespace

}  // namespace intercom_test
