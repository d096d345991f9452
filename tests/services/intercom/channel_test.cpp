// Channels and the meta channel with a host that breaks the protocol: what it
// sends must never reach memory outside the channel table, nor stop the link.
#include <string>
#include <vector>

#include "core_fixture.h"
#include "intercom_fixture.h"
#include "nimo/core/kernel.h"

namespace intercom_test {

namespace {

const std::vector<uint8_t> kProbe = {0x10, 0x20, 0x30};

// After the host's misstep, the link still carries frames both ways.
void expect_link_works(HostModel& host, IntercomChannel* channel, Received& received) {
    const size_t before = received.payloads.size();
    host.send(make_frame(IntercomChannelIdStatusLights, kProbe));
    EXPECT_EQ(intercom_tx(channel, kProbe.data(), kProbe.size(), 100), kProbe.size());
    for(int i = 0; i < 100 && received.payloads.size() == before; i++) nimo_delay_ms(1);
    ASSERT_EQ(received.payloads.size(), before + 1);
    EXPECT_EQ(received.payloads.back(), kProbe);
}

TEST_F(IntercomTest, FramesForNoCallbackAreDroppedWithAReport) {
    // Input is open but send-only, Debug is never opened, the others do not exist.
    const uint8_t channels[] = {IntercomChannelIdInput, IntercomChannelIdDebug, 11, 200, 255};
    Received lights;
    run_synced([&] {
        IntercomChannel* channel = open_both_ways(IntercomChannelIdStatusLights, &lights);
        intercom_channel_open(intercom, IntercomChannelIdInput, nullptr, nullptr);
        for(uint8_t channel_id : channels) host.send(make_frame(channel_id, std::vector<uint8_t>(8, channel_id)));
        expect_link_works(host, channel, lights);
    });
    // One run of drops: the first in full, the rest counted when a frame gets through.
    EXPECT_EQ(log_count(error_line("IntercomChannel", "rx_callback==NULL, other side sent data")), 1u);
    EXPECT_EQ(log_count(error_line("IntercomChannel", "4 more frames dropped: rx_callback==NULL, other side sent data")),
              1u);
    EXPECT_EQ(lights.payloads.size(), 1u);
    EXPECT_FALSE(log_has("Corrupted"));
}

// The count lines of a run of drops for `message`, summed.
size_t counted_drops(const std::string& message) {
    const std::string& log = core_test::log_output();
    const std::string tail = " more frames dropped: " + message + "\r\n";
    size_t total = 0;
    for(size_t at = log.find(tail); at != std::string::npos; at = log.find(tail, at + tail.size())) {
        size_t start = at;
        while(start > 0 && log[start - 1] >= '0' && log[start - 1] <= '9') start--;
        total += std::stoul(log.substr(start, at - start));
    }
    return total;
}

struct FloodCase {
    const char* what;
    bool error_handling;
    WireFrame frame;
    const char* tag;
    const char* message;
};

// A host that streams frames the device drops costs a few log lines, not one
// each, and the count of them comes out right.
TEST_F(IntercomTest, AFloodOfDroppedFramesIsSummarised) {
    constexpr size_t kFrames = 3000;  // about three seconds of the line
    WireFrame corrupt = make_frame(IntercomChannelIdStatusLights, kProbe);
    corrupt[1022] ^= 0x01;
    const FloodCase cases[] = {
        {"corrupt, error handling off", false, corrupt, "IntercomSrv", "Intercom error in disabled state: 1"},
        {"no receiver", true, make_frame(IntercomChannelIdDebug, kProbe), "IntercomChannel",
         "rx_callback==NULL, other side sent data"},
    };
    for(const FloodCase& c : cases) {
        Received lights;
        run_synced([&] {
            IntercomChannel* channel = open_both_ways(IntercomChannelIdStatusLights, &lights);
            if(!c.error_handling) intercom_error_handling_disable(intercom);
            for(size_t i = 0; i < kFrames; i++) host.send(c.frame);
            nimo_delay_ms(3500);  // the whole flood is through
            expect_link_works(host, channel, lights);
        });
        EXPECT_EQ(log_count(error_line(c.tag, c.message)), 1u) << c.what;
        EXPECT_EQ(counted_drops(c.message), kFrames - 1) << c.what;
        const size_t count_lines = log_count(std::string(" more frames dropped: ") + c.message);
        EXPECT_GE(count_lines, 2u) << c.what;
        EXPECT_LE(count_lines, 5u) << c.what;
    }
}

struct MetaCase {
    const char* what;
    std::vector<uint8_t> payload;
    bool reported;
};

TEST_F(IntercomTest, MalformedMetaMessagesAreDropped) {
    const MetaCase cases[] = {
        {"three bytes", {0, 3, 0}, true},
        {"one byte", {0}, true},
        {"empty", {}, true},
        {"end marker as type", {1, 3}, true},
        {"meta channel", {0, 10}, true},
        {"no such channel", {0, 200}, true},
        {"later message kind", {2, 3}, false},
    };
    Received lights;
    run_synced([&] {
        IntercomChannel* channel = intercom_channel_open(intercom, IntercomChannelIdStatusLights, Received::callback,
                                                         &lights);
        for(const MetaCase& c : cases) host.send(make_frame(kMetaChannel, c.payload));
        nimo_delay_ms(20);
        // None of them announced the channel.
        EXPECT_FALSE(intercom_channel_await_peer_ready(channel, 0));
        host.send(make_ready(IntercomChannelIdStatusLights));
        EXPECT_TRUE(intercom_channel_await_peer_ready(channel, 100));
        expect_link_works(host, channel, lights);
    });
    size_t reported = 0;
    for(const MetaCase& c : cases) reported += c.reported;
    EXPECT_EQ(log_count("[E][IntercomChannel]"), reported);
    EXPECT_FALSE(log_has("Corrupted"));
    EXPECT_FALSE(log_has("[CRASH]"));
}

// The flag belongs to the channel, not to whoever opened it.
TEST_F(IntercomTest, HostReadyForAnUnopenedChannelIsKept) {
    run_synced([&] {
        host.send(make_ready(IntercomChannelIdDebug));
        ASSERT_TRUE(wait_until([&] { return log_has("OTHER side ready: Debug"); }, 200));
        IntercomChannel* debug = intercom_channel_open(intercom, IntercomChannelIdDebug, nullptr, nullptr);
        EXPECT_TRUE(intercom_channel_await_peer_ready(debug, 0));
        EXPECT_EQ(intercom_tx(debug, kProbe.data(), kProbe.size(), 100), kProbe.size());
        ASSERT_TRUE(wait_until([&] { return !host_frames_on(IntercomChannelIdDebug).empty(); }, 100));
    });
    ASSERT_EQ(host_frames_on(IntercomChannelIdDebug).size(), 1u);
    EXPECT_EQ(host_frames_on(IntercomChannelIdDebug)[0].data, kProbe);
}

// Announcements wait for the link in a table of one place per channel.
TEST_F(IntercomTest, ChannelOpenedAgainBeforeItsAnnouncementIsAnnouncedOnce) {
    run_synced([&] {
        IntercomChannel* busy = open_both_ways(IntercomChannelIdWifiData, nullptr);
        host.set_reading(false);
        EXPECT_EQ(intercom_tx(busy, kProbe.data(), kProbe.size(), 0), kProbe.size());
        for(int i = 0; i < 2 * IntercomChannelIdMeta; i++) {
            intercom_channel_open(intercom, IntercomChannelIdBle, nullptr, nullptr);
        }
        intercom_channel_open(intercom, IntercomChannelIdCli, nullptr, nullptr);
        nimo_delay_ms(300);
        host.set_reading(true);
        ASSERT_TRUE(wait_until([&] { return host.frames().size() == 4; }, 100));
        nimo_delay_ms(20);
    });
    ASSERT_EQ(host_frames_on(kMetaChannel).size(), 3u);
    EXPECT_EQ(host_frames_on(kMetaChannel)[1].data, (std::vector<uint8_t>{0, IntercomChannelIdBle}));
    EXPECT_EQ(host_frames_on(kMetaChannel)[2].data, (std::vector<uint8_t>{0, IntercomChannelIdCli}));
}

TEST_F(IntercomTest, ChannelNames) {
    const char* const names[] = {"Input", "Wifi",      "WifiData", "StatusLights", "Cli", "Ble",
                                 "CryptoBackup", "TlsCrypto", "Matter", "Debug",        "Meta"};
    for(uint8_t id = 0; id < IntercomChannelIdMax; id++) {
        EXPECT_STREQ(intercom_channel_id_name(IntercomChannelId(id)), names[id]);
    }
}

struct MisuseCase {
    const char* what;
    void (*call)(Intercom* intercom);
};

// Each check comes before the link is touched: a stand-in object serves.
TEST_F(IntercomTest, MisuseByTheFirmwareIsFatal) {
    const MisuseCase cases[] = {
        {"open the meta channel", [](Intercom* i) { intercom_channel_open(i, IntercomChannelIdMeta, nullptr, nullptr); }},
        {"open past the table", [](Intercom* i) { intercom_channel_open(i, IntercomChannelId(11), nullptr, nullptr); }},
        {"context without callback",
         [](Intercom* i) { intercom_channel_open(i, IntercomChannelIdCli, nullptr, i); }},
        {"name past the table", [](Intercom*) { intercom_channel_id_name(IntercomChannelId(11)); }},
    };
    alignas(8) static uint8_t stand_in[8192];
    for(const MisuseCase& c : cases) {
        const core_test::CrashResult crash =
            core_test::run_crashing([&] { c.call(reinterpret_cast<Intercom*>(stand_in)); });
        EXPECT_EQ(crash.exit_code, 3) << c.what;
        EXPECT_NE(core_test::crash_line(crash).find("check"), std::string::npos) << c.what << crash.output;
    }
}

}  // namespace

}  // namespace intercom_test
