// End to end, in real time, as root: the station scans, joins an access point
// whose segment is bridged to a TAP interface in a network namespace of its
// own, exchanges Ethernet frames byte for byte with a Linux peer there (a raw
// socket, and the peer's own IP stack answering ARP), and loses the network
// when the access point goes off the air. Everything runs through the vendor
// calls from a task on the simulated board, with the world's air model.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "nimo/core/kernel.h"
#include "np_fixture.h"

namespace np_test {

namespace {

// The test thread puts a protected access point on the air, bridges it to the TAP interface, moves
// that interface into a fresh namespace and opens the peer there; the station's side then runs as
// a task inside run(). Frames from the station reach a reader thread, which collects them under a
// lock, while frames from the peer end up in the fixture's list of received frames. Both sides
// work at their own pace, so the task polls for arrival and the full contents are compared after
// run() returns. The bridge command has to come before place_tap(), and the peer can open only
// once the interface is in the namespace.
constexpr uint16_t kLocalExperimental = 0x88B5;
const std::string kNamespace = "tsr-air-" + std::to_string(getpid());
// Linux allows 15 characters in an interface name, so only the last five digits of the process id
// are used: 1234567 gives tsrair34567, 11 characters.
const std::string kTap = "tsrair" + std::to_string(getpid() % 100000);

// Returns the wait status from std::system, not the exit code (exit 1 arrives as 256), so callers
// compare it with 0 only.
int sh(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str());
}

// The Linux peer: a raw socket on the TAP interface inside the namespace,
// reading on a thread of its own.
class Peer {
public:
    // setns moves only the calling thread, so a short-lived thread enters the namespace and the
    // test's other threads stay outside. A socket keeps the namespace it was created in, which
    // lets any thread use fd_ afterwards. The join also makes fd_, index_ and mac visible before
    // the reader starts.
    bool open() {
        std::thread([this] { opened_ = open_in_namespace(); }).join();
        if(!opened_) return false;
        reader_ = std::thread([this] { read_loop(); });
        return true;
    }
    // The reader uses fd_, so it must end before the descriptor is closed. It is not joinable if
    // open() failed.
    ~Peer() {
        stop_ = true;
        if(reader_.joinable()) reader_.join();
        if(fd_ >= 0) close(fd_);
    }
    void send(const std::vector<uint8_t>& frame) const {
        sockaddr_ll to{};
        to.sll_family = AF_PACKET;
        to.sll_ifindex = index_;
        to.sll_halen = 6;
        std::memcpy(to.sll_addr, frame.data(), 6);
        sendto(fd_, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    // Hands out a copy, so that a caller can walk it while the reader goes on appending.
    std::vector<std::vector<uint8_t>> heard() {
        std::lock_guard guard(lock_);
        return heard_;
    }
    std::array<uint8_t, 6> mac{};

private:
    bool open_in_namespace() {
        int ns = ::open(("/run/netns/" + kNamespace).c_str(), O_RDONLY | O_CLOEXEC);
        if(ns < 0 || setns(ns, CLONE_NEWNET) != 0) return false;
        close(ns);
        // Created after setns, because a socket belongs to the namespace its thread is in at that
        // moment; the interface lookup below depends on the same order.
        fd_ = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
        index_ = static_cast<int>(if_nametoindex(kTap.c_str()));
        if(fd_ < 0 || index_ == 0) return false;
        ifreq request{};
        std::strncpy(request.ifr_name, kTap.c_str(), IFNAMSIZ - 1);
        if(ioctl(fd_, SIOCGIFHWADDR, &request) != 0) return false;
        std::memcpy(mac.data(), request.ifr_hwaddr.sa_data, 6);
        sockaddr_ll at{};
        at.sll_family = AF_PACKET;
        at.sll_protocol = htons(ETH_P_ALL);
        at.sll_ifindex = index_;
        // Binding to the index limits the socket to the TAP; unbound, it would hear every
        // interface in the namespace.
        return bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
    }
    void read_loop() {
        std::vector<uint8_t> buffer(2048);
        while(!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // The 50 ms limit bounds how long the destructor waits for the loop to see stop_.
            if(poll(&p, 1, 50) <= 0) continue;
            sockaddr_ll from{};
            socklen_t length = sizeof from;
            ssize_t n = recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
            // Only what came in from the station, not what the peer itself sent.
            if(n <= 0 || from.sll_pkttype == PACKET_OUTGOING) continue;
            std::lock_guard guard(lock_);
            heard_.emplace_back(buffer.begin(), buffer.begin() + n);
        }
    }
    std::thread reader_;
    std::atomic<bool> stop_{false};
    bool opened_ = false;
    int fd_ = -1;
    int index_ = 0;
    std::mutex lock_;
    std::vector<std::vector<uint8_t>> heard_;
};

class AirTap : public NpTest {
protected:
    // A skip or a failed assertion leaves SetUp at once, yet TearDown still runs; made_namespace_
    // tells it whether there is a namespace to delete.
    void SetUp() override {
        if(getuid() != 0) GTEST_SKIP() << "needs root for network namespaces and TAP interfaces";
        if(!std::filesystem::exists("/dev/net/tun")) GTEST_SKIP() << "no /dev/net/tun";
        if(sh("ip -V") != 0) GTEST_SKIP() << "no ip (iproute2)";
        NpTest::SetUp();
        ASSERT_EQ(sh("ip netns add " + kNamespace), 0);
        made_namespace_ = true;
    }
    void TearDown() override {
        if(made_namespace_) {
            air("ap remove lab");
            sh("ip netns del " + kNamespace);
        }
        NpTest::TearDown();
    }
    // The TAP interface goes into the namespace, up, with an address of the documentation range and no IPv6 chatter.
    bool place_tap() {
        const std::string in_ns = "ip -n " + kNamespace + " ";
        // The move comes first because the later commands look for the interface inside the
        // namespace, and because moving it takes it down and drops its addresses. IPv6 goes off
        // before the link comes up, or the kernel would send its own discovery frames. The inner
        // quotes make the redirection to /proc happen inside the namespace.
        return sh("ip link set " + kTap + " netns " + kNamespace) == 0 &&
               sh("ip netns exec " + kNamespace + " sh -c 'echo 1 > /proc/sys/net/ipv6/conf/" + kTap +
                  "/disable_ipv6'") == 0 &&
               sh(in_ns + "link set " + kTap + " up") == 0 &&
               sh(in_ns + "addr add 192.0.2.1/24 dev " + kTap) == 0;
    }
    bool made_namespace_ = false;
};

// Needs a size of at least 14, since the header overwrites the first 14 bytes of the pattern. The
// pattern wraps at 256: with seed 1 the first payload byte is 1 + 13 * 14 = 183, with seed 2 it is
// 184.
std::vector<uint8_t> frame(const std::array<uint8_t, 6>& to, const std::array<uint8_t, 6>& from, size_t size,
                           uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for(size_t i = 0; i < size; i++) bytes[i] = static_cast<uint8_t>(seed + 13 * i);
    std::copy(to.begin(), to.end(), bytes.begin());
    std::copy(from.begin(), from.end(), bytes.begin() + 6);
    bytes[12] = kLocalExperimental >> 8;
    bytes[13] = kLocalExperimental & 0xFF;
    return bytes;
}

// Who has 192.0.2.1? Tell 192.0.2.2, at `station`.
std::vector<uint8_t> arp_request(const std::array<uint8_t, 6>& station) {
    std::vector<uint8_t> bytes = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    bytes.insert(bytes.end(), station.begin(), station.end());
    // EtherType ARP, hardware type Ethernet, protocol IPv4, address lengths 6 and 4, operation 1
    // (request).
    const uint8_t rest[] = {0x08, 0x06, 0x00, 0x01, 0x08, 0x00, 6, 4, 0x00, 0x01};
    bytes.insert(bytes.end(), std::begin(rest), std::end(rest));
    bytes.insert(bytes.end(), station.begin(), station.end());
    // Sender address, six zero bytes for the hardware address being asked for, then the target
    // address; the frame comes to 42 bytes.
    const uint8_t addresses[] = {192, 0, 2, 2, 0, 0, 0, 0, 0, 0, 192, 0, 2, 1};
    bytes.insert(bytes.end(), std::begin(addresses), std::end(addresses));
    return bytes;
}

std::optional<Received> received_with(uint16_t ether_type, size_t skip = 0) {
    for(const Received& r : received()) {
        // skip counts only frames of the wanted type, because the decrement is reached only after
        // the type matches: with skip 1 the first match lowers it to 0 and the second is returned.
        if(r.frame.size() >= 14 && ((r.frame[12] << 8) | r.frame[13]) == ether_type && skip-- == 0) return r;
    }
    return std::nullopt;
}

// Polls for about three seconds, giving up the processor between tries, and looks once more after
// the last delay. It has to be called from a task.
bool wait_until(const std::function<bool()>& done) {
    for(int ms = 0; ms < 3000; ms += 10) {
        if(done()) return true;
        nimo_delay_ms(10);
    }
    return done();
}

TEST_F(AirTap, StationScansJoinsTalksToALinuxPeerAndLosesTheNetworkWhenItGoesOffTheAir) {
    ASSERT_EQ(air("ap add lab bssid 02:00:00:00:00:aa channel 11 signal -55 security wpa2 passphrase "
                  "\"lab pass phrase\""),
              "ok 02:00:00:00:00:aa");
    ASSERT_EQ(air("ap bridge lab " + kTap), "ok");
    ASSERT_TRUE(place_tap());
    Peer peer;
    ASSERT_TRUE(peer.open());
    std::array<uint8_t, 6> station;
    std::memcpy(station.data(), sim::np::identity().wifi_mac.octet, 6);
    const std::vector<uint8_t> out = frame(peer.mac, station, 1514, 1);
    const std::vector<uint8_t> in = frame(station, peer.mac, 1514, 2);
    // Shorter than Ethernet's usual 60-byte minimum, so the comparison at the end also shows that
    // nothing padded it on the way.
    const std::vector<uint8_t> short_in = frame(station, peer.mac, 20, 3);

    // Real time is needed because the Linux peer does not follow the virtual clock. A failed
    // ASSERT in the lambda ends only the lambda; the checks after run() still execute.
    run(
        [&] {
            boot();
            sl_wifi_scan_configuration_t configuration = default_wifi_scan_configuration;
            configuration.type = SL_WIFI_SCAN_TYPE_EXTENDED;
            ASSERT_EQ(sl_wifi_start_scan(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, nullptr, &configuration),
                      SL_STATUS_IN_PROGRESS);
            wait_for_events(1);
            sl_wifi_extended_scan_result_t found[28];
            uint16_t count = 0;
            sl_wifi_extended_scan_result_parameters_t parameters{};
            parameters.scan_results = found;
            parameters.array_length = 28;
            parameters.result_count = &count;
            ASSERT_EQ(sl_wifi_get_stored_scan_results(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, &parameters), SL_STATUS_OK);
            ASSERT_EQ(count, 1u);
            EXPECT_STREQ(reinterpret_cast<const char*>(found[0].ssid), "lab");
            EXPECT_EQ(found[0].rf_channel, 11);

            ASSERT_EQ(join("lab", SL_WIFI_WPA2, "lab pass phrase"), SL_STATUS_OK);
            ASSERT_EQ(sl_wifi_send_raw_data_frame(SL_WIFI_CLIENT_INTERFACE, out.data(), static_cast<uint16_t>(out.size())),
                      SL_STATUS_OK);
            EXPECT_TRUE(wait_until([&] {
                for(const auto& heard : peer.heard()) {
                    if(heard == out) return true;
                }
                return false;
            }));
            peer.send(in);
            peer.send(short_in);
            // Skipping one match waits for the second frame, so both have arrived before the test
            // goes on.
            EXPECT_TRUE(wait_until([] { return received_with(kLocalExperimental, 1).has_value(); }));
            // The peer's own IP stack answers the station.
            std::vector<uint8_t> ask = arp_request(station);
            ASSERT_EQ(sl_wifi_send_raw_data_frame(SL_WIFI_CLIENT_INTERFACE, ask.data(), static_cast<uint16_t>(ask.size())),
                      SL_STATUS_OK);
            EXPECT_TRUE(wait_until([] { return received_with(0x0806).has_value(); }));

            EXPECT_EQ(air("ap off lab"), "ok");
            // The count includes the scan's event, so the lost network is the second one, at index
            // 1.
            wait_for_events(2);
            ASSERT_EQ(told().size(), 2u);
            EXPECT_EQ(told()[1].event, SL_WIFI_JOIN_EVENT | SL_WIFI_EVENT_FAIL_INDICATION);
            EXPECT_EQ(sl_wifi_send_raw_data_frame(SL_WIFI_CLIENT_INTERFACE, out.data(), static_cast<uint16_t>(out.size())),
                      SL_STATUS_SI91X_NOT_JOINED);
        },
        sim::cpu::TimeMode::Real);

    std::optional<Received> first = received_with(kLocalExperimental);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->frame, in);
    std::optional<Received> second = received_with(kLocalExperimental, 1);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->frame, short_in);
    std::optional<Received> reply = received_with(0x0806);
    ASSERT_TRUE(reply);
    ASSERT_GE(reply->frame.size(), 42u);
    EXPECT_TRUE(std::equal(station.begin(), station.end(), reply->frame.begin()));
    // Low byte of the operation, at 14 + 6 + 1; the sender's hardware address follows at 22 and
    // its IP address at 28.
    EXPECT_EQ(reply->frame[21], 2);  // a reply
    EXPECT_TRUE(std::equal(peer.mac.begin(), peer.mac.end(), reply->frame.begin() + 22));
    const uint8_t peer_address[] = {192, 0, 2, 1};
    EXPECT_TRUE(std::equal(std::begin(peer_address), std::end(peer_address), reply->frame.begin() + 28));
}

}  // namespace

}  // namespace np_test
