// The station's link: bring-up with duplicate-address detection, take-down,
// and a network the radio loses on its own.
#include "core_fixture.h"
#include "frames.h"
#include "lwip/tcpip.h"
#include "nimo/core/kernel.h"
#include "nimo/core/thread.h"
#include "np.h"
#include "radio.h"
#include "wifi_fixture.h"

namespace wifi_test {
namespace {

class WifiLink : public WifiTest {
protected:
    // The access point is in place before the kernel starts, so each test can connect at once.
    void SetUp() override { air.access_points.push_back(access_point("home", SL_WIFI_OPEN, "")); }
};

TEST_F(WifiLink, EachBringUpRunsDuplicateAddressDetectionAgain) {
    run([&] {
        ASSERT_EQ(connect("home", "", WifiSecurityModeOpen).status, WifiStatusOk);
        ASSERT_EQ(exchange(WifiRequestTypeDisconnect).status, WifiStatusOk);
        ASSERT_EQ(connect("home", "", WifiSecurityModeOpen).status, WifiStatusOk);
        EXPECT_EQ(log_count("IPv6 link-local addr: FE80::"), 2u);
        size_t probes = 0;
        for(const Frame& frame : air.transmitted) {
            Ip6 target{};
            // Only probes for our own link-local address count, since the stack may solicit
            // others.
            if(is_neighbour_solicitation(frame, &target) && target == link_local(mac_of(station_mac()))) probes++;
        }
        // One probe for each of the two bring-ups, as the list of sent frames is not cleared
        // between them.
        EXPECT_EQ(probes, 2u);
        EXPECT_EQ(log_count("IPv6 DAD resolution failed"), 0u);
    });
}

TEST_F(WifiLink, ADetectionThatNeverEndsCountsAsUpAfterFiveSeconds) {
    run([&] {
        // LwipWorker is held off once the address exists, so that it stays tentative.
        bool held = false;
        core_test::Task blocker("Blocker", NimoThreadPriorityNormal, [&] {
            Ip6 target{};
            // Looks at the newest frame once every millisecond. The probe shows that the address
            // exists and its detection has begun.
            while(air.transmitted.empty() || !is_neighbour_solicitation(air.transmitted.back(), &target)) {
                nimo_delay_ms(1);
            }
            // lwIP's timers need this lock, so detection can't finish while it is held. 6000 ms
            // outlasts the service's 5000 ms wait.
            LOCK_TCPIP_CORE();
            held = true;
            nimo_delay_ms(6000);
            UNLOCK_TCPIP_CORE();
        });
        const uint32_t start = nimo_get_tick();
        WifiResponse response = connect("home", "", WifiSecurityModeOpen, 20000);
        // Shows that the lock really was taken; otherwise the timings below would prove nothing.
        EXPECT_TRUE(held);
        EXPECT_EQ(response.status, WifiStatusOk);
        EXPECT_GE(nimo_get_tick() - start, 5000u);
        EXPECT_EQ(log_count("IPv6 DAD resolution failed in 5000 ms"), 1u);
        EXPECT_EQ(published, std::vector<WifiBackendState>{WifiBackendStateConnected});
    });
}

TEST_F(WifiLink, ADuplicateAddressIsAFailureAndTheLinkGoesDownAgain) {
    const Mac other = {0x02, 0x00, 0x5e, 0x00, 0x53, 0x99};
    air.on_transmit = [&](const Frame& frame) {
        Ip6 target{};
        // Every probe is answered at once by a node that claims the address, so detection fails on
        // each attempt.
        if(is_neighbour_solicitation(frame, &target)) sim::np::receive_frame(neighbour_advertisement(other, target));
    };
    run([&] {
        WifiResponse response = connect("home", "", WifiSecurityModeOpen, 30000);
        EXPECT_EQ(response.status, WifiStatusError);
        // One for each of the three attempts the service makes before giving up.
        EXPECT_EQ(log_count("is a duplicate"), 3u);
        EXPECT_EQ(log_count("IPv6 link-local addr: FE80::"), 0u);
        EXPECT_TRUE(published.empty());
        // The station has also left the network, so the error doesn't leave it joined without a
        // usable address.
        EXPECT_FALSE(air.joined().has_value());
    });
}

// A router's prefix arrives while the link-local address is tentative, so
// that both addresses settle in the same turn and report twice.
TEST_F(WifiLink, TwoAddressesSettlingTogetherReleaseTheWaitOnceWithoutFault) {
    run([&] {
        // Read before the router task exists, so that the join it waits for can't be missed.
        const size_t joins_before = air.joins.size();
        core_test::Task router("Router", NimoThreadPriorityNormal, [&] {
            while(air.joins.size() == joins_before) nimo_delay_ms(1);
            // Late enough for the link-local address to exist, yet early enough that it is still
            // tentative.
            nimo_delay_ms(200);
            sim::np::receive_frame(router_advertisement(kPeerMac, Ip6{0xfd, 0, 0, 0, 0, 0, 0, 1}));
        });
        ASSERT_EQ(connect("home", "", WifiSecurityModeOpen).status, WifiStatusOk);
        // 0x30 is lwIP's state for a preferred address, reported at least once for each of the
        // two.
        EXPECT_GE(log_count("netif ipv6 addr status changed: 0x30"), 2u);
        EXPECT_EQ(log_count("IPv6 link-local addr: FE80::"), 1u);
        EXPECT_EQ(exchange(WifiRequestTypeDisconnect).status, WifiStatusOk);
        // A second bring-up shows that the double report left nothing behind that would upset the
        // next wait.
        EXPECT_EQ(connect("home", "", WifiSecurityModeOpen).status, WifiStatusOk);
    });
}

TEST_F(WifiLink, ANetworkLostOnItsOwnPublishesDisconnectedAndTakesTheInterfaceDown) {
    run([&] {
        ASSERT_EQ(connect("home", "", WifiSecurityModeOpen).status, WifiStatusOk);
        // The simulated radio leaves first and the loss is reported afterwards, so the service
        // finds the network already gone.
        air.leave();
        sim::np::lose_network(SL_STATUS_SI91X_NOT_JOINED);
        // The two entries are the connection and then the loss, which no request from the host
        // caused.
        ASSERT_TRUE(wait_until([&] { return published.size() == 2; }, 1000));
        EXPECT_EQ(published.back(), WifiBackendStateDisconnected);
        air.transmitted.clear();
        // An interface that was still up would have time in these three seconds to send something
        // of its own.
        wait_ms(3000);
        EXPECT_TRUE(air.transmitted.empty()) << "the interface is down";
        // Joining again works as after a Disconnect.
        EXPECT_EQ(connect("home", "", WifiSecurityModeOpen).status, WifiStatusOk);
        EXPECT_EQ(published.back(), WifiBackendStateConnected);
    });
}

}  // namespace
}  // namespace wifi_test
