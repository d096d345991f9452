// The control channel: each request's answer, the record "wifi", and what the
// radio is asked for.
#include <cstring>
#include <string>

#include "np.h"
#include "nimo/core/kernel.h"
#include "nimo/core/record.h"
#include "wifi_fixture.h"

namespace wifi_test {
namespace {

using WifiControl = WifiTest;

TEST_F(WifiControl, InitAnswersTheStationMacAndTheRecordsExist) {
    run([&] {
        EXPECT_TRUE(nimo_record_exists("network"));
        EXPECT_TRUE(nimo_record_exists(WIFI_RECORD));
        WifiResponse response = exchange(WifiRequestTypeInit);
        EXPECT_EQ(response.type, WifiRequestTypeInit);
        EXPECT_EQ(response.status, WifiStatusOk);
        EXPECT_EQ(Bytes(response.hw_address, response.hw_address + 6), station_mac());
        // Init by itself is no change of state, so subscribers hear nothing.
        EXPECT_TRUE(published.empty());
    });
}

TEST_F(WifiControl, ScanAnswersAtMostTwentyEightNetworksInTheRadiosOrder) {
    // Two networks more than an answer holds. Signal falls from -40 to -69 and channels cycle
    // through 1 to 13, so network 13 is back on channel 1.
    for(int i = 0; i < 30; i++) {
        air.access_points.push_back(access_point("net" + std::to_string(i), SL_WIFI_WPA2, "secret",
                                                 -40 - i, 1 + static_cast<unsigned>(i % 13)));
    }
    // The first network gets a mode that the answer can only report as unsupported, while its
    // neighbour stays WPA2 for comparison.
    air.access_points[0].network.security = SL_WIFI_WPA2_ENTERPRISE;
    run([&] {
        WifiResponse response = exchange(WifiRequestTypeScan, 30000);
        EXPECT_EQ(response.type, WifiRequestTypeScan);
        ASSERT_EQ(response.status, WifiStatusOk);
        ASSERT_EQ(response.scan_results.count, 28);
        std::vector<std::string> names;
        for(const WifiScanResult& result : response.scan_results.data) {
            // The name's length is bounded by the field, since a name may fill it without a NUL.
            names.push_back(std::string(result.ssid, strnlen(result.ssid, sizeof(result.ssid))));
            // Everything after the name must be zero: for "net0" that is the whole field but its
            // first four bytes. Stale bytes from an earlier answer would fail here.
            EXPECT_EQ(std::string(result.ssid + names.back().size(), result.ssid + sizeof(result.ssid)),
                      std::string(sizeof(result.ssid) - names.back().size(), '\0'));
        }
        EXPECT_EQ(names.size(), 28u);
        const WifiScanResult& first = response.scan_results.data[0];
        EXPECT_EQ(std::string(first.ssid), "net0");
        EXPECT_EQ(first.security_mode, WifiSecurityModeUnsupported);
        // The signal is answered as a magnitude, so -40 becomes 40.
        EXPECT_EQ(first.rssi, 40);
        EXPECT_EQ(response.scan_results.data[1].security_mode, WifiSecurityModeWpa2);
        // Every scan starts from an empty store.
        WifiResponse again = exchange(WifiRequestTypeScan, 30000);
        EXPECT_EQ(again.scan_results.count, 28);
    });
}

TEST_F(WifiControl, ScanRefusedAtOnceAnswersItsStatusWithoutFreshResults) {
    run([&] {
        // Makes the next start of a scan fail at once, so no scan results are on their way.
        sim::np::fail_next("sl_wifi_start_scan", SL_STATUS_NOT_INITIALIZED);
        WifiResponse response = exchange(WifiRequestTypeScan);
        EXPECT_EQ(response.type, WifiRequestTypeScan);
        EXPECT_EQ(response.status, WifiStatusError);
        // Three seconds leave room for a late second answer, and the count below shows that none
        // came.
        wait_ms(3000);
        EXPECT_EQ(responses().size(), 1u);
    });
}

TEST_F(WifiControl, ConnectAndDisconnectPublishEachChangeOnce) {
    air.access_points.push_back(access_point("home", SL_WIFI_WPA2, "correct horse"));
    run([&] {
        EXPECT_EQ(connect("home", "correct horse", WifiSecurityModeWpa2).status, WifiStatusOk);
        // The radio refuses a join while joined; the state stays as it is.
        EXPECT_EQ(connect("home", "correct horse", WifiSecurityModeWpa2).status, WifiStatusError);
        // The refused second join must not publish anything, so the list still holds the first
        // change alone.
        EXPECT_EQ(published, std::vector<WifiBackendState>{WifiBackendStateConnected});
        WifiResponse info = exchange(WifiRequestTypeGetBackendInfo);
        EXPECT_EQ(info.status, WifiStatusOk);
        // The BSSID must be that of the simulated access point, which ties the answer to the
        // network actually joined.
        EXPECT_EQ(Bytes(info.backend_info.bssid, info.backend_info.bssid + 6),
                  Bytes(air.access_points[0].network.bssid.begin(), air.access_points[0].network.bssid.end()));
        EXPECT_EQ(info.backend_info.channel, 6);
        EXPECT_LT(info.backend_info.rssi, 0);
        EXPECT_EQ(exchange(WifiRequestTypeDisconnect).status, WifiStatusOk);
        // Comparing the whole list checks the order and also that neither change was published
        // twice.
        EXPECT_EQ(published, (std::vector<WifiBackendState>{WifiBackendStateConnected, WifiBackendStateDisconnected}));
        // Leaving again goes to the radio, which answers.
        EXPECT_EQ(exchange(WifiRequestTypeDisconnect).status, WifiStatusError);
        // A refused disconnect leaves the published history as it was.
        EXPECT_EQ(published.size(), 2u);
    });
}

TEST_F(WifiControl, AWrongPassPhraseFailsThreeTimesWithPausesAndChangesNothing) {
    air.access_points.push_back(access_point("home", SL_WIFI_WPA2, "correct horse"));
    run([&] {
        const uint32_t start = nimo_get_tick();
        // The radio sees three joins for one request, and the host gets a single answer after the
        // last. The elapsed time of at least 750 ticks shows that the attempts are spaced out.
        EXPECT_EQ(connect("home", "wrong", WifiSecurityModeWpa2).status, WifiStatusAuthenticationFailed);
        EXPECT_EQ(air.joins.size(), 3u);
        EXPECT_GE(nimo_get_tick() - start, 750u);
        // One line for the request as a whole, not one for each of the three joins.
        EXPECT_EQ(log_count("Failed to bring Wifi interface UP: 10008"), 1u);
        // A missing network has its own status, so the host can tell it from a wrong pass phrase.
        EXPECT_EQ(connect("elsewhere", "", WifiSecurityModeOpen).status, WifiStatusAccessPointNotFound);
        EXPECT_TRUE(published.empty());
    });
}

// One row for each security mode. The stored pass phrase does double duty: the access point is set
// up with it, and it is also the credential the radio must be asked for, whatever the host gave.
struct JoinCase {
    const char* name;
    WifiSecurityMode mode;
    sl_wifi_security_t asked;
    std::string passphrase_given;
    std::string passphrase_stored;
};

class WifiJoins : public WifiTest, public ::testing::WithParamInterface<JoinCase> {};

TEST_P(WifiJoins, TheRadioIsAskedForTheModeAndCredentialOfTheRequest) {
    const JoinCase& join = GetParam();
    air.access_points.push_back(access_point("net", join.asked, join.passphrase_stored));
    run([&] {
        // The answer is deliberately not examined here; what counts is the join the radio
        // recorded.
        connect("net", join.passphrase_given, join.mode);
        // Stops the test before joins[0] is read from an empty list.
        ASSERT_FALSE(air.joins.empty());
        EXPECT_EQ(air.joins[0].security, join.asked);
        EXPECT_EQ(air.joins[0].passphrase, Bytes(join.passphrase_stored.begin(), join.passphrase_stored.end()));
    });
}

// The open and unsupported rows give a pass phrase but expect an empty one at the radio, so a
// credential must be dropped when the join is open. The row's name becomes part of the test's name
// and must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Modes, WifiJoins,
    ::testing::Values(JoinCase{"Open", WifiSecurityModeOpen, SL_WIFI_OPEN, "ignored", ""},
                      JoinCase{"Wep", WifiSecurityModeWep, SL_WIFI_WEP, "wep key", "wep key"},
                      JoinCase{"Mixed", WifiSecurityModeWpaWpa2Mixed, SL_WIFI_WPA_WPA2_MIXED, "pass", "pass"},
                      JoinCase{"Wpa3Transition", WifiSecurityModeWpa3Transition, SL_WIFI_WPA3_TRANSITION, "p", "p"},
                      JoinCase{"UnsupportedAsksForOpen", WifiSecurityModeUnsupported, SL_WIFI_OPEN, "x", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WifiControl, AThirtyTwoCharacterSsidWithoutNulIsJoinedWithLengthThirtyTwo) {
    const std::string name(32, 'n');
    air.access_points.push_back(access_point(name, SL_WIFI_OPEN, ""));
    run([&] {
        WifiRequest request = connect_request(name, "", WifiSecurityModeOpen);
        // The name fills 32 bytes, and the two after it are made non-zero. Code that looked for a
        // NUL without a limit would join a name at least 34 characters long, ending in "xy".
        request.connect_request.credentials.ssid[32] = 'x';
        request.connect_request.credentials.ssid[33] = 'y';
        EXPECT_EQ(exchange(request, 20000).status, WifiStatusOk);
        ASSERT_EQ(air.joins.size(), 1u);
        EXPECT_EQ(air.joins[0].ssid, Bytes(name.begin(), name.end()));
    });
}

TEST_F(WifiControl, BackendInfoWhoseFirstCallFailsLeavesTheUnionAlone) {
    air.access_points.push_back(access_point("home", SL_WIFI_OPEN, ""));
    run([&] {
        connect("home", "", WifiSecurityModeOpen);
        // A good answer first, so that the backend information holds real values to compare with
        // after the failure.
        WifiResponse before = exchange(WifiRequestTypeGetBackendInfo);
        sim::np::fail_next("sl_wifi_get_wireless_info", SL_STATUS_FAIL);
        WifiResponse failed = exchange(WifiRequestTypeGetBackendInfo);
        EXPECT_EQ(failed.status, WifiStatusError);
        // The failed answer still carries the earlier values byte for byte: an error changes the
        // status and leaves the information untouched.
        EXPECT_EQ(std::memcmp(&failed.backend_info, &before.backend_info, sizeof(WifiBackendInfo)), 0);
        EXPECT_EQ(log_count("Failed to get wireless info: 1"), 1u);
        // The signal strength is not asked for once the first call has failed, so its own error
        // line must be absent.
        EXPECT_EQ(log_count("Failed to get RSSI"), 0u);
    });
}

}  // namespace
}  // namespace wifi_test
