// Scans of the simulated station against the world's access points, through the vendor calls alone.
#include <algorithm>
#include <cstring>

#include "FreeRTOS.h"
#include "nimo/core/kernel.h"
#include "np_fixture.h"
#include "task.h"

namespace np_test {

namespace {

// A full scan stays 150 ms on each of the 13 channels, 1950 ms in all.
constexpr uint32_t kEveryChannelScanMs = 13 * 150;

// Starts from the SDK's default scan and changes only the type. Extended scans put their networks
// in the store that stored() reads; the default active scan does not.
sl_wifi_scan_configuration_t extended() {
    sl_wifi_scan_configuration_t configuration = default_wifi_scan_configuration;
    configuration.type = SL_WIFI_SCAN_TYPE_EXTENDED;
    return configuration;
}

// Fills in the three output fields of the filters, so callers set only the filters they want. The
// capacity caps the answer, and the vector is cut to the count the driver reports. An empty store
// still answers OK, with a count of 0.
std::vector<sl_wifi_extended_scan_result_t> stored(uint16_t capacity,
                                                   sl_wifi_extended_scan_result_parameters_t filters = {}) {
    std::vector<sl_wifi_extended_scan_result_t> results(capacity);
    uint16_t count = 0;
    filters.scan_results = results.data();
    filters.array_length = capacity;
    filters.result_count = &count;
    EXPECT_EQ(sl_wifi_get_stored_scan_results(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, &filters), SL_STATUS_OK);
    results.resize(count);
    return results;
}

// Stops at the first NUL, so it suits only names without one; the 32-byte name in the active scan
// test is checked byte by byte instead.
std::string ssid_of(const sl_wifi_extended_scan_result_t& entry) {
    return reinterpret_cast<const char*>(entry.ssid);
}

class Scan : public NpTest {};

TEST_F(Scan, ExtendedScanStoresEveryNetworkChannelByChannelInTheOrderTheyCameOnTheAir) {
    // 31 networks, in an order of their own on the air: found channel by channel, on one channel as they came.
    std::vector<std::pair<int, std::string>> added;
    // Two rounds of 15 channels make 30 networks. Channel 13 comes first and channels 1 and 6 come
    // twice per round, so the order on the air differs from the channel order.
    for(int round = 0; round < 2; round++) {
        for(int channel : {13, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 1, 6}) {
            std::string ssid = "net-" + std::to_string(added.size());
            // The signal follows from the channel, so channel 1 has -41 and channel 13 has -53.
            ASSERT_EQ(air("ap add " + ssid + " channel " + std::to_string(channel) + " signal -" +
                          std::to_string(40 + channel))
                          .rfind("ok ", 0),
                      0u);
            added.emplace_back(channel, ssid);
        }
    }
    // The 31st network repeats a name on the same channel; the scan must list both access points
    // and not merge them by name.
    ASSERT_EQ(air("ap add net-1 channel 1").rfind("ok ", 0), 0u);  // one name, two access points
    added.emplace_back(1, "net-1");
    // The sort must be stable to keep the air order within a channel. Channel 1 becomes net-1,
    // net-13, net-16, net-28 and then the second net-1.
    std::stable_sort(added.begin(), added.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> expected;
    for(const auto& [channel, ssid] : added) expected.push_back(ssid);
    run([&] {
        boot();
        sl_wifi_scan_configuration_t configuration = extended();
        uint32_t answered = ms_taken([&] {
            EXPECT_EQ(sl_wifi_start_scan(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, nullptr, &configuration),
                      SL_STATUS_IN_PROGRESS);
        });
        // Starting a scan must not wait for it: the call returns within a tick, and the result
        // comes later as an event in another thread.
        EXPECT_LE(answered, 1u);
        uint32_t started = static_cast<uint32_t>(xTaskGetTickCount());
        wait_for_events(1);
        ASSERT_EQ(told().size(), 1u);
        EXPECT_EQ(told()[0].event, SL_WIFI_SCAN_RESULT_EVENT);
        EXPECT_EQ(told()[0].thread, "NwpEvent");
        EXPECT_NEAR(static_cast<double>(told()[0].tick - started), kEveryChannelScanMs, 2.0);

        std::vector<sl_wifi_extended_scan_result_t> all = stored(64);
        ASSERT_EQ(all.size(), expected.size());
        for(size_t i = 0; i < all.size(); i++) EXPECT_EQ(ssid_of(all[i]), expected[i]) << i;
        // A capacity of 28 is below the 31 stored, so the answer must be the first 28 entries of
        // the full list, unchanged.
        std::vector<sl_wifi_extended_scan_result_t> first = stored(28);
        ASSERT_EQ(first.size(), 28u);
        for(size_t i = 0; i < first.size(); i++) EXPECT_EQ(std::memcmp(&first[i], &all[i], sizeof first[i]), 0);
        EXPECT_EQ(all[0].rf_channel, 1);
        // The strength is reported without its sign: -41 on the air reads as 41.
        EXPECT_EQ(all[0].rssi, 41);
        EXPECT_EQ(all[0].network_type, 1);

        sli_wifi_flush_scan_results_database();
        EXPECT_TRUE(stored(28).empty());
    });
}

// The kind serves both as the network's name and as the security word of the "ap add" line, so a
// result can be matched to its row by name.
struct SecurityCase {
    const char* kind;
    const char* passphrase;
    sl_wifi_security_t reported;
};

// The rows are added to the air in this order, and the test expects the results in the same order.
const SecurityCase kSecurityCases[] = {
    {"open", "", SL_WIFI_OPEN},
    {"wpa", "passphrase-1", SL_WIFI_WPA},
    {"wpa2", "passphrase-2", SL_WIFI_WPA2},
    {"wep", "abcde", SL_WIFI_WEP},
    {"wpa-enterprise", "", SL_WIFI_WPA_ENTERPRISE},
    {"wpa2-enterprise", "", SL_WIFI_WPA2_ENTERPRISE},
    {"wpa-wpa2", "passphrase-6", SL_WIFI_WPA_WPA2_MIXED},
    {"wpa3", "passphrase-7", SL_WIFI_WPA3},
    {"wpa3-transition", "passphrase-8", SL_WIFI_WPA3_TRANSITION},
    {"wpa3-enterprise", "", SL_WIFI_WPA3_ENTERPRISE},
    {"wpa3-transition-enterprise", "", SL_WIFI_WPA3_TRANSITION_ENTERPRISE},
};

TEST_F(Scan, EachSecurityKindIsReportedAsTheRadioCodesIt) {
    for(const SecurityCase& c : kSecurityCases) {
        std::string line = std::string("ap add ") + c.kind + " security " + c.kind;
        // Kinds with an empty passphrase, the open and enterprise ones, leave the word out of the
        // command altogether.
        if(*c.passphrase) line += std::string(" passphrase ") + c.passphrase;
        ASSERT_EQ(air(line).rfind("ok ", 0), 0u) << line;
    }
    run([&] {
        boot();
        sl_wifi_scan_configuration_t configuration = extended();
        ASSERT_EQ(sl_wifi_start_scan(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, nullptr, &configuration), SL_STATUS_IN_PROGRESS);
        wait_for_events(1);
        std::vector<sl_wifi_extended_scan_result_t> all = stored(28);
        ASSERT_EQ(all.size(), std::size(kSecurityCases));
        for(size_t i = 0; i < all.size(); i++) {
            EXPECT_EQ(ssid_of(all[i]), kSecurityCases[i].kind);
            EXPECT_EQ(all[i].security_mode, kSecurityCases[i].reported) << kSecurityCases[i].kind;
        }
        uint8_t wpa2 = SL_WIFI_WPA2;
        sl_wifi_extended_scan_result_parameters_t filter{};
        // The filter is a pointer, so the variable must live until the query returns. It matches
        // the exact code: the mixed "wpa-wpa2" network is left out, and one result remains.
        filter.security_mode_filter = &wpa2;
        std::vector<sl_wifi_extended_scan_result_t> only = stored(28, filter);
        ASSERT_EQ(only.size(), 1u);
        EXPECT_EQ(ssid_of(only[0]), "wpa2");
    });
}

TEST_F(Scan, ActiveScanReportsItsNetworksInTheEventWithTheirNamesAsBytes) {
    // 32 bytes, a NUL and a space among them.
    std::string hex = "hex:00";
    // Byte 0 is the 00 already in the string. This adds bytes 1 to 31, with 0x20 at index 5 and
    // 0x41 elsewhere, which makes 32 in all. The hex form is what lets a name contain a NUL.
    for(int i = 1; i < 32; i++) hex += i == 5 ? "20" : "41";
    ASSERT_EQ(air("ap add " + hex + " bssid 02:11:22:33:44:55 channel 3 signal -67"), "ok 02:11:22:33:44:55");
    ASSERT_EQ(air("ap add far channel 4 signal -91").rfind("ok ", 0), 0u);
    run([&] {
        boot();
        ASSERT_EQ(sl_wifi_start_scan(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, nullptr, &default_wifi_scan_configuration),
                  SL_STATUS_IN_PROGRESS);
        wait_for_events(1);
        ASSERT_EQ(told().size(), 1u);
        // The payload is a header followed by its entries, so one visible network gives exactly
        // one of each.
        ASSERT_EQ(told()[0].data.size(), sizeof(sl_wifi_scan_result_t) + sizeof(sl_wifi_scan_info_t));
        sl_wifi_scan_result_t header;
        // Copied out with memcpy because the payload is a plain byte vector, with no promise of
        // alignment for these structures.
        std::memcpy(&header, told()[0].data.data(), sizeof header);
        EXPECT_EQ(header.scan_count, 1u);  // the far one is below the radio's sensitivity
        sl_wifi_scan_info_t entry;
        std::memcpy(&entry, told()[0].data.data() + sizeof header, sizeof entry);
        EXPECT_EQ(entry.rf_channel, 3);
        EXPECT_EQ(entry.rssi_val, 67);
        EXPECT_EQ(entry.ssid[0], 0);
        EXPECT_EQ(entry.ssid[5], ' ');
        EXPECT_EQ(entry.ssid[31], 'A');
        // A full 32-byte name is still followed by a terminating zero.
        EXPECT_EQ(entry.ssid[32], 0);
        const uint8_t bssid[] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
        EXPECT_EQ(std::memcmp(entry.bssid, bssid, 6), 0);
        // Active scans keep nothing.
        EXPECT_TRUE(stored(28).empty());
    });
}

TEST_F(Scan, AnSsidAndAChannelSetNarrowTheScanAndShortenIt) {
    ASSERT_EQ(air("ap add home channel 1").rfind("ok", 0), 0u);
    ASSERT_EQ(air("ap add home channel 11").rfind("ok", 0), 0u);
    ASSERT_EQ(air("ap add \"next door\" channel 11").rfind("ok", 0), 0u);
    run([&] {
        boot();
        sl_wifi_scan_configuration_t configuration = extended();
        // Bit n stands for channel n + 1, so bits 10, 5 and 0 select these three.
        configuration.channel_bitmap_2g4 = (1u << 10) | (1u << 5) | (1u << 0);  // 11, 6 and 1
        sl_wifi_ssid_t ssid{};
        std::memcpy(ssid.value, "home", 4);
        ssid.length = 4;
        uint32_t started = static_cast<uint32_t>(xTaskGetTickCount());
        ASSERT_EQ(sl_wifi_start_scan(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, &ssid, &configuration), SL_STATUS_IN_PROGRESS);
        wait_for_events(1);
        // Time is spent per selected channel, 3 times 150 ms, even on channel 6, where there is no
        // network.
        EXPECT_NEAR(static_cast<double>(told()[0].tick - started), 3 * 150, 2.0);
        std::vector<sl_wifi_extended_scan_result_t> all = stored(28);
        // The name filter drops "next door", although its channel was scanned.
        ASSERT_EQ(all.size(), 2u);
        EXPECT_EQ(all[0].rf_channel, 1);
        EXPECT_EQ(all[1].rf_channel, 11);
        // A second scan's networks come after the first's until the store is flushed.
        configuration.channel_bitmap_2g4 = 1u << 10;
        // Without a name, channel 11 yields both "home" and "next door". They add to the two
        // already stored, so "home" on channel 11 is in the store twice and the total is 4.
        ASSERT_EQ(sl_wifi_start_scan(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, nullptr, &configuration), SL_STATUS_IN_PROGRESS);
        wait_for_events(2);
        EXPECT_EQ(stored(28).size(), 4u);
    });
}

// Goes through the refusals in order of state: not booted, scan running, joined. The first has its
// own status; the other two share one.
TEST_F(Scan, IsRefusedWhileAnotherRunsWhileJoinedAndBeforeTheProcessorRuns) {
    ASSERT_EQ(air("ap add cafe").rfind("ok", 0), 0u);
    run([&] {
        sl_wifi_scan_configuration_t configuration = extended();
        EXPECT_EQ(sl_wifi_start_scan(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, nullptr, &configuration),
                  SL_STATUS_NOT_INITIALIZED);
        boot();
        EXPECT_EQ(sl_wifi_start_scan(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, nullptr, &configuration), SL_STATUS_IN_PROGRESS);
        EXPECT_EQ(sl_wifi_start_scan(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, nullptr, &configuration),
                  SL_STATUS_SI91X_SCAN_NOT_POSSIBLE);
        wait_for_events(1);
        // The refused scan must not produce an event of its own; only the first scan reports.
        EXPECT_EQ(told().size(), 1u);
        ASSERT_EQ(join("cafe", SL_WIFI_OPEN, ""), SL_STATUS_OK);
        EXPECT_EQ(sl_wifi_start_scan(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, nullptr, &configuration),
                  SL_STATUS_SI91X_SCAN_NOT_POSSIBLE);
    });
}

TEST_F(Scan, AFailedScanEndsWithTheFailIndicationAndItsStatus) {
    run([&] {
        boot();
        // Armed under the event's name, not a function's, so the start call still answers in
        // progress and the failure shows up only when the scan ends.
        sim::np::fail_next("SL_WIFI_SCAN_RESULT_EVENT", SL_STATUS_SI91X_NO_AP_FOUND);
        sl_wifi_scan_configuration_t configuration = extended();
        ASSERT_EQ(sl_wifi_start_scan(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, nullptr, &configuration), SL_STATUS_IN_PROGRESS);
        wait_for_events(1);
        ASSERT_EQ(told().size(), 1u);
        // The fail flag is combined with the event number, so the code differs from that of a
        // successful scan.
        EXPECT_EQ(told()[0].event, SL_WIFI_SCAN_RESULT_EVENT | SL_WIFI_EVENT_FAIL_INDICATION);
        // On failure the payload is the 4-byte status alone, with no result header.
        ASSERT_EQ(told()[0].data.size(), 4u);
        uint32_t status;
        std::memcpy(&status, told()[0].data.data(), 4);
        EXPECT_EQ(status, SL_STATUS_SI91X_NO_AP_FOUND);
    });
}

}  // namespace

}  // namespace np_test
