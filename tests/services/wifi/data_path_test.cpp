// Frames between the air, the local IPv6 stack and the host: which way each
// goes, the short frame's padding, the long frame's cut.
#include <algorithm>

#include "frames.h"
#include "np.h"
#include "radio.h"
#include "wifi_fixture.h"

namespace wifi_test {
namespace {

// Adds the common first step. join must be called inside run, as it exchanges messages with the
// running service.
class WifiDataPath : public WifiTest {
protected:
    // Joined, with the link-local address preferred.
    void join() {
        air.access_points.push_back(access_point("home", SL_WIFI_OPEN, ""));
        ASSERT_EQ(connect("home", "", WifiSecurityModeOpen).status, WifiStatusOk);
        // Expects exactly one such line, so join can be used only once in a test; a second
        // bring-up would make it two.
        ASSERT_EQ(log_count("IPv6 link-local addr: FE80::"), 1u);
    }
};

TEST_F(WifiDataPath, AShortFrameReachesTheHostPaddedWithZerosToSixtyBytes) {
    run([&] {
        join();
        const Frame arp = arp_request(kPeerMac);
        // 42 bytes are the 14 of the Ethernet header and the 28 of the ARP packet.
        ASSERT_EQ(arp.size(), 42u);
        sim::np::receive_frame(arp);
        ASSERT_TRUE(wait_until([&] { return host_frames().size() == 1; }, 100));
        Frame expected = arp;
        // 60 bytes is the shortest Ethernet frame without its check sequence, so this frame gains
        // 18 zeros.
        expected.resize(60, 0);
        EXPECT_EQ(host_frames()[0], expected);
    });
}

TEST_F(WifiDataPath, AFullIpv4FrameReachesTheHostAsTwoMessages) {
    run([&] {
        join();
        // 1514 bytes is a full 1500-byte packet with its Ethernet header.
        const Frame frame = ipv4_frame(mac_of(station_mac()), 1514);
        sim::np::receive_frame(frame);
        ASSERT_TRUE(wait_until([&] { return host_frames().size() == 2; }, 100));
        // The first message takes 1019 bytes of the frame and the second the remaining 495, with
        // nothing repeated or lost at the cut.
        EXPECT_EQ(host_frames()[0], Frame(frame.begin(), frame.begin() + 1019));
        EXPECT_EQ(host_frames()[1], Frame(frame.begin() + 1019, frame.end()));
    });
}

TEST_F(WifiDataPath, IpvSixFromTheAirGoesToTheLocalStackOnly) {
    run([&] {
        join();
        const Ip6 own = link_local(mac_of(station_mac()));
        // Joining sends frames of its own; clearing them leaves only the reply to look for.
        air.transmitted.clear();
        // Another node asks for our address: lwIP answers on the air.
        std::vector<uint8_t> asking = {135, 0, 0, 0, 0, 0, 0, 0};
        asking.insert(asking.end(), own.begin(), own.end());
        // Option type 1 with length 1 (in units of 8 bytes) carries the sender's MAC, which tells
        // lwIP where to send its reply.
        asking.insert(asking.end(), {1, 1});
        asking.insert(asking.end(), kPeerMac.begin(), kPeerMac.end());
        sim::np::receive_frame(icmp6(mac_of(station_mac()), kPeerMac, link_local(kPeerMac), own, asking));
        auto advertised = [&] {
            return std::any_of(air.transmitted.begin(), air.transmitted.end(), [](const Frame& frame) {
                // Byte 20 is the IPv6 next header (14 + 6), where 58 is ICMPv6. Byte 54 (14 + 40)
                // is the message type, where 136 is a neighbour advertisement.
                return frame.size() > 54 && frame[20] == 58 && frame[54] == 136;
            });
        };
        EXPECT_TRUE(wait_until(advertised, 100)) << "a neighbour advertisement";
        // Checked after the wait for the reply, when the frame has had time to go astray to the
        // host.
        EXPECT_TRUE(host_frames().empty());
    });
}

TEST_F(WifiDataPath, TheHostsFramesGoOnTheAirAsTheyAreIpvSixIncluded) {
    run([&] {
        join();
        air.transmitted.clear();
        // 1019 bytes is also where a long frame is cut on its way to the host.
        const Frame ipv4 = ipv4_frame(kPeerMac, 1019);
        const Frame ipv6 = neighbour_solicitation(mac_of(station_mac()), link_local(kPeerMac));
        host_send_frame(ipv4);
        host_send_frame(ipv6);
        ASSERT_TRUE(wait_until([&] { return air.transmitted.size() >= 2; }, 100));
        EXPECT_EQ(air.transmitted[0], ipv4);
        EXPECT_EQ(air.transmitted[1], ipv6);
        wait_ms(50);
        // lwIP never saw the solicitation, so it sent nothing of its own.
        EXPECT_EQ(air.transmitted.size(), 2u);
    });
}

TEST_F(WifiDataPath, OurOwnSolicitationEchoedWhileTentativeIsDroppedAndPassedOnceSettled) {
    air.access_points.push_back(access_point("home", SL_WIFI_OPEN, ""));
    const Mac own_mac = mac_of(station_mac());
    bool echoed = false;
    air.on_transmit = [&](const Frame& frame) {
        Ip6 target{};
        if(!echoed && is_neighbour_solicitation(frame, &target)) {
            // Set before the frame is fed back, so that just one probe is echoed, even if
            // receiving it causes another transmission.
            echoed = true;
            sim::np::receive_frame(frame);
        }
    };
    run([&] {
        ASSERT_EQ(connect("home", "", WifiSecurityModeOpen).status, WifiStatusOk);
        EXPECT_TRUE(echoed);
        EXPECT_EQ(log_count("Dropping packet"), 1u);
        // Had lwIP seen its own probe, it would have taken it for another node testing the same
        // address.
        EXPECT_EQ(log_count("is a duplicate"), 0u);
        sim::np::receive_frame(neighbour_solicitation(own_mac, link_local(kPeerMac)));
        wait_ms(50);
        // The count is still the 1 from the echo, so a solicitation from our own MAC passes once
        // the address has settled.
        EXPECT_EQ(log_count("Dropping packet"), 1u);
    });
}

}  // namespace
}  // namespace wifi_test
