// Requests that break the protocol: none reaches a table out of range or the
// radio, and none halts the co-processor.
#include <string>

#include "wifi_fixture.h"

namespace wifi_test {
namespace {

using WifiProtocolFaults = WifiTest;

TEST_F(WifiProtocolFaults, ATypeOutsideTheTableIsAnsweredWithAnError) {
    run([&] {
        // exchange() hands back the first response that arrives after its own send, so each pass
        // checks the answer to its own type. The refused number has to come back in the type
        // field, which is how a host can match the error to its request.
        for(uint8_t type : {5, 6, 128, 255}) {
            WifiResponse response = exchange(static_cast<WifiRequestType>(type));
            EXPECT_EQ(response.type, type);
            EXPECT_EQ(response.status, WifiStatusError);
        }
        EXPECT_EQ(log_count("Unknown request type 255"), 1u);
        // A valid request after the bad ones shows that the service still takes messages.
        EXPECT_EQ(exchange(WifiRequestTypeInit).status, WifiStatusOk);
    });
}

TEST_F(WifiProtocolFaults, ASecurityModeOutsideTheTableReachesNeitherTableNorRadio) {
    // An open network with this name is in range, so the mode is the one thing left that can make
    // the connect fail.
    air.access_points.push_back(access_point("home", SL_WIFI_OPEN, ""));
    run([&] {
        for(uint8_t mode : {8, 200, 255}) {
            WifiResponse response = connect("home", "", static_cast<WifiSecurityMode>(mode));
            EXPECT_EQ(response.type, WifiRequestTypeConnect);
            EXPECT_EQ(response.status, WifiStatusError);
        }
        // TestAir::join() records a request before it compares names, so an empty list means that
        // no join was attempted at all, not that one failed.
        EXPECT_TRUE(air.joins.empty());
        EXPECT_TRUE(published.empty());
        EXPECT_EQ(log_count("Unknown security mode 8"), 1u);
    });
}

TEST_F(WifiProtocolFaults, AControlMessageOfAnotherLengthIsDroppedAndLogged) {
    run([&] {
        // Each byte holds the Init type, so a service that looked at the type without checking the
        // length would answer, and the check for no responses would fail.
        for(size_t size : {1u, 99u, 101u, 1019u}) send_control(Bytes(size, WifiRequestTypeInit));
        // A dropped message gives nothing to wait for, so a fixed delay has to pass before the
        // absence of a response means anything.
        wait_ms(100);
        EXPECT_TRUE(responses().empty());
        EXPECT_EQ(log_count("Dropping control message of 99 bytes"), 1u);
        // The text without a number matches the lines of all four sizes.
        EXPECT_EQ(log_count("Dropping control message of"), 4u);
        EXPECT_EQ(exchange(WifiRequestTypeInit).status, WifiStatusOk);
    });
}

TEST_F(WifiProtocolFaults, ARequestWhileAScanRunsIsAnsweredBusyAndTheScanStillAnswers) {
    air.access_points.push_back(access_point("home", SL_WIFI_OPEN, ""));
    run([&] {
        // Sent by hand because exchange() would block until the scan's own answer arrived, and the
        // scan has to be still running when the next request goes out.
        WifiRequest request = request_of(WifiRequestTypeScan);
        const auto* raw = reinterpret_cast<const uint8_t*>(&request);
        send_control(Bytes(raw, raw + sizeof(request)));
        wait_ms(10);
        // No response has arrived yet, so exchange() returns entry 0, the busy answer, and the
        // scan's result lands behind it as entry 1.
        WifiResponse busy = exchange(WifiRequestTypeInit);
        EXPECT_EQ(busy.type, WifiRequestTypeInit);
        EXPECT_EQ(busy.status, WifiStatusScanNotPossible);
        ASSERT_TRUE(wait_until([&] { return responses().size() == 2; }, 30000));
        WifiResponse scanned = responses()[1];
        EXPECT_EQ(scanned.type, WifiRequestTypeScan);
        EXPECT_EQ(scanned.status, WifiStatusOk);
        EXPECT_EQ(scanned.scan_results.count, 1);
        EXPECT_EQ(exchange(WifiRequestTypeInit).status, WifiStatusOk);
    });
}

}  // namespace
}  // namespace wifi_test
