// The Wi-Fi control channel's records as the host writes and reads them, from
// the wire format alone.
#include <gtest/gtest.h>

#include <vector>

#include "wifi.h"

namespace tessarin::host {
namespace {

// The type is at 0, the SSID from 1, the pass phrase from 35 and the security in the last byte,
// 99. The 64 bytes from 35 to 98 hold 63 characters and the NUL.
TEST(WifiRecords, AConnectRequestPutsEachFieldAtItsOffsetCutToItsLimit) {
    const wifi::Request request = wifi::connect_request(std::string(40, 's'), std::string(70, 'p'),
                                                        wifi::Security::Wpa2);
    EXPECT_EQ(request.size(), 100u);
    EXPECT_EQ(request[0], 2);
    EXPECT_EQ(request[1 + 31], 's');
    EXPECT_EQ(request[1 + 32], 0) << "at most 32 characters of SSID";
    EXPECT_EQ(request[35 + 62], 'p');
    EXPECT_EQ(request[35 + 63], 0) << "at most 63 characters of pass phrase, NUL-terminated";
    EXPECT_EQ(request[99], 2);
    EXPECT_EQ(wifi::request(wifi::RequestType::GetBackendInfo), (wifi::Request{4}));
}

TEST(WifiRecords, ResponsesDecodeTheMemberOfTheirType) {
    // Filled with 0xEE so that a field read from a wrong offset shows up as a wrong value.
    std::vector<uint8_t> message(1016, 0xEE);
    message[0] = 1;  // Scan
    message[1] = 0;
    // The count follows the room for 28 entries of 36 bytes, 28 * 36 = 1008, and not the entries
    // in use.
    message[4 + 1008] = 2;
    for(int i = 0; i < 2; i++) {
        uint8_t* entry = message.data() + 4 + 36 * i;
        std::fill(entry, entry + 34, 0);
        entry[0] = static_cast<uint8_t>('a' + i);
        entry[34] = static_cast<uint8_t>(i == 0 ? 2 : 7);
        // A scan entry holds the signal strength without its sign: 57 stands for -57 dBm.
        entry[35] = 57;
    }
    auto scan = wifi::decode(message);
    ASSERT_TRUE(scan);
    ASSERT_EQ(scan->networks.size(), 2u);
    EXPECT_EQ(scan->networks[1].ssid, "b");
    EXPECT_EQ(wifi::security_name(scan->networks[0].security), "wpa2");
    EXPECT_EQ(wifi::security_name(scan->networks[1].security), "unsupported");
    EXPECT_EQ(scan->networks[0].rssi_dbm, -57);

    message[0] = 4;  // GetBackendInfo
    // Here the strength is a signed 32-bit number, low byte first: 0xFFFFFFC8 is -56. The two 0xEE
    // bytes between the address and it are padding.
    const uint8_t info[] = {2, 0, 0x5e, 0, 0x53, 1, 0xEE, 0xEE, 0xC8, 0xFF, 0xFF, 0xFF, 11, 0};
    std::copy(std::begin(info), std::end(info), message.begin() + 4);
    auto backend = wifi::decode(message);
    ASSERT_TRUE(backend);
    EXPECT_EQ(wifi::mac_text(backend->info.bssid), "02:00:5e:00:53:01");
    EXPECT_EQ(backend->info.rssi_dbm, -56);
    EXPECT_EQ(backend->info.channel, 11);

    message[1] = 7;  // a failure: nothing else is read
    auto failed = wifi::decode(message);
    ASSERT_TRUE(failed);
    EXPECT_EQ(wifi::status_name(failed->status), "authentication failed");
    // One byte short of the full 1016 is refused.
    EXPECT_FALSE(wifi::decode(std::vector<uint8_t>(1015)));
}

TEST(WifiRecords, SecurityNamesBothWays) {
    for(const char* name : {"open", "wpa", "wpa2", "wep", "wpa-wpa2", "wpa3", "wpa3-transition", "unsupported"}) {
        auto security = wifi::parse_security(name);
        ASSERT_TRUE(security) << name;
        // Parsing a name and naming the result must give the same text, so the two tables cannot
        // drift apart for these names.
        EXPECT_EQ(wifi::security_name(static_cast<uint8_t>(*security)), name);
    }
    EXPECT_FALSE(wifi::parse_security("wpa4"));
}

}  // namespace
}  // namespace tessarin::host
