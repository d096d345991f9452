// End to end, in real time, as root: tessarin-host's wifi requests against the
// simulated station and the air's access points, and tessarin-host netdev as
// the host's Wi-Fi adapter: a host namespace pings a Linux peer behind an
// access point bridged to a TAP interface, and the peer pings the device's own
// IPv6 link-local address, which lwIP answers.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <thread>

#include "sim_process.h"

namespace {

using namespace std::chrono_literals;

// At most five digits, so a pid of 1234567 gives 34567 and the longest interface name built from
// it has 11 characters, within Linux's limit of 15.
const std::string kSuffix = std::to_string(getpid() % 100000);
const std::string kPeerNs = "tsrw-peer-" + kSuffix;
const std::string kHostNs = "tsrw-host-" + kSuffix;
const std::string kApTap = "tsrwap" + kSuffix;
const std::string kHostIf = "tsrwnd" + kSuffix;
// The spaces make SetUp quote it on the control socket. It passes through a single-quoted shell
// printf as well, so it must hold no quote, percent sign or backslash.
const std::string kPassphrase = "lab pass phrase";

// The result is the raw status of std::system, not an exit code, so callers only compare it with
// 0.
int sh(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str());
}

// The text after "mac " in the tool's output.
std::string mac_in(const std::string& text) {
    // Skips the 4 characters of the label and takes 17: six pairs of digits and five colons. Only
    // the first match counts.
    size_t at = text.find("mac ");
    return at == std::string::npos ? "" : text.substr(at + 4, 17);
}

// fe80:: with the modified EUI-64 of "aa:bb:cc:dd:ee:ff".
std::string link_local_of(const std::string& mac) {
    unsigned b[6] = {};
    std::sscanf(mac.c_str(), "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]);
    char text[64];
    // For aa:bb:cc:dd:ee:ff, aa with bit 1 flipped is a8, giving fe80::a8bb:ccff:fedd:eeff. The
    // fourth byte needs %02x because it follows "fe" in its group: 05 must give fe05, not fe5.
    std::snprintf(text, sizeof text, "fe80::%x:%xff:fe%02x:%x", (b[0] ^ 2u) << 8 | b[1], b[2], b[3], b[4] << 8 | b[5]);
    return text;
}

// Counts the IPv6 frames that arrive on an interface of a namespace, on a thread of its own.
class Ipv6Watch {
public:
    Ipv6Watch(const std::string& ns, const std::string& interface) {
        // setns moves only the calling thread, so a short-lived thread enters the namespace and
        // the test's own thread stays where it was. The socket keeps the namespace it was opened
        // in after that thread ends. Joining at once keeps the captured references alive and makes
        // fd_ ready for the constructor to read.
        std::thread([&] {
            int handle = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
            if(handle < 0 || setns(handle, CLONE_NEWNET) != 0) return;
            close(handle);
            fd_ = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_IPV6));
            sockaddr_ll at{};
            at.sll_family = AF_PACKET;
            at.sll_protocol = htons(ETH_P_IPV6);
            at.sll_ifindex = static_cast<int>(if_nametoindex(interface.c_str()));
            // Binding narrows the socket from the whole namespace to one interface. On failure fd_
            // goes back to -1, which watching() reports and which keeps the reader from starting.
            if(fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
                close(fd_);
                fd_ = -1;
            }
        }).join();
        if(fd_ >= 0) reader_ = std::thread([this] { read_loop(); });
    }
    ~Ipv6Watch() {
        // The order matters: the reader sees the flag within about one 50 ms poll, and the socket
        // is closed only after the join, so it is never polled once closed.
        stop_ = true;
        if(reader_.joinable()) reader_.join();
        if(fd_ >= 0) close(fd_);
    }
    bool watching() const { return fd_ >= 0; }
    int incoming() const { return incoming_; }

private:
    void read_loop() {
        while(!stop_) {
            pollfd ready{fd_, POLLIN, 0};
            if(poll(&ready, 1, 50) <= 0) continue;
            uint8_t frame[2048];
            sockaddr_ll from{};
            socklen_t size = sizeof from;
            // A packet socket also sees what its own host sends, such as the kernel's neighbour
            // discovery. Those frames are marked outgoing and must not count. A frame longer than
            // the buffer is cut short but still counts once.
            if(recvfrom(fd_, frame, sizeof frame, 0, reinterpret_cast<sockaddr*>(&from), &size) > 0 &&
               from.sll_pkttype != PACKET_OUTGOING) {
                incoming_++;
            }
        }
    }
    int fd_ = -1;
    std::atomic<bool> stop_ = false;
    // Written by the reader and read by the test while the reader still runs, hence atomic.
    std::atomic<int> incoming_ = 0;
    std::thread reader_;
};

// Gives each test its own simulator, two access points and two empty namespaces. GoogleTest calls
// TearDown even when SetUp skips or fails, so the cleanup checks what was really made.
class WifiTool : public ::testing::Test {
protected:
    void SetUp() override {
        if(getuid() != 0) GTEST_SKIP() << "needs root for network namespaces and TAP interfaces";
        if(!std::filesystem::exists("/dev/net/tun")) GTEST_SKIP() << "no /dev/net/tun";
        if(sh("ip -V") != 0 || sh("ping -V") != 0) GTEST_SKIP() << "no iproute2 or ping";
        sim = std::make_unique<e2e::SimProcess>();
        control = std::make_unique<e2e::Control>(sim->control_path());
        ASSERT_TRUE(sim->wait_for_log("startup hooks", 1, 10s));
        ASSERT_EQ(sh("ip netns add " + kPeerNs), 0);
        ASSERT_EQ(sh("ip netns add " + kHostNs), 0);
        // From here on TearDown has both namespaces to delete.
        made_ = true;
        // lab is added first and so has the address ending in 01, which the tests expect; the next
        // one ends in 02.
        ASSERT_EQ(control->command("ap add lab security wpa2 passphrase \"" + kPassphrase + "\"").rfind("ok ", 0), 0u);
        ASSERT_EQ(control->command("ap add other channel 1 signal -70"), "ok 02:a1:00:00:00:02");
    }
    // The Linux peer 192.0.2.1 on the access point's segment.
    void bridge_peer() {
        ASSERT_EQ(control->command("ap bridge lab " + kApTap), "ok");
        const std::string in_peer = "ip -n " + kPeerNs + " ";
        // The TAP must exist before it can be moved, so the bridge command comes first. Moving an
        // interface to another namespace takes it down and drops its addresses, so both are set
        // afterwards, inside the peer.
        ASSERT_EQ(sh("ip link set " + kApTap + " netns " + kPeerNs), 0);
        ASSERT_EQ(sh(in_peer + "link set " + kApTap + " up"), 0);
        ASSERT_EQ(sh(in_peer + "addr add 192.0.2.1/24 dev " + kApTap), 0);
    }
    void TearDown() override {
        // The adapter was started by a shell that has since ended, so it is no child of this
        // process and there is nothing to wait for here.
        if(netdev_pid > 0) kill(netdev_pid, SIGTERM);
        if(made_) {
            if(control) control->command("ap remove lab");
            sh("ip netns del " + kHostNs);
            sh("ip netns del " + kPeerNs);
        }
        // Still possible here because sim is destroyed only after TearDown.
        if(HasFailure() && sim) std::fprintf(stderr, "device log:\n%s\n", sim->log().c_str());
    }
    std::string tool(const std::string& words) const {
        return std::string(TESSARIN_HOST_PROGRAM) + " --timeout 20000 --link " + sim->link_path() + " --control " +
               sim->control_path() + " " + words;
    }
    e2e::CommandOutput wifi(const std::string& words, const std::string& input = "") const {
        // The input is printf's format string, so a backslash and n become a newline. The
        // pipeline's status is that of the tool, its last command. With no input the tool finds
        // standard input at its end.
        return e2e::run_command("printf '" + input + "' | " + tool("wifi " + words) + " 2>&1");
    }
    // tessarin-host netdev in the host namespace, until the test ends; its first line.
    std::string start_netdev() {
        const std::string out = std::filesystem::temp_directory_path() / ("tsrw-netdev-" + kSuffix);
        // The adapter's output must go to a file: if it kept the pipe of run_command open, that
        // call would not return until the adapter ended. The only text left on the pipe is the
        // background pid from echo.
        e2e::CommandOutput started = e2e::run_command("ip netns exec " + kHostNs + " " + tool("netdev --name " + kHostIf) +
                                                      " > " + out + " 2>&1 & echo $!");
        netdev_pid = std::stoi(started.text);
        std::string line;
        // Polls for up to 200 times 50 ms, 10 seconds in all, and returns an empty line if nothing
        // was written by then.
        for(int i = 0; i < 200 && line.empty(); i++) {
            std::this_thread::sleep_for(50ms);
            std::ifstream in(out);
            std::getline(in, line);
        }
        return line;
    }

    // Declared before control, so the control connection closes before the simulator is killed.
    std::unique_ptr<e2e::SimProcess> sim;
    std::unique_ptr<e2e::Control> control;
    pid_t netdev_pid = -1;
    bool made_ = false;
};

TEST_F(WifiTool, ScanSeesTheAccessPointsOnTheAir) {
    e2e::CommandOutput scan = wifi("scan");
    EXPECT_EQ(scan.status, 0) << scan.text;
    EXPECT_NE(scan.text.find("status ok\n"), std::string::npos) << scan.text;
    // SetUp named no signal for lab and no security for other, so -50 dBm and open are the
    // simulator's defaults. The spaces between the columns are part of the check.
    EXPECT_NE(scan.text.find("lab                              wpa2             -50 dBm"), std::string::npos) << scan.text;
    EXPECT_NE(scan.text.find("other                            open             -70 dBm"), std::string::npos) << scan.text;
}

TEST_F(WifiTool, JoinsOnlyWithTheRightPassPhraseAndShowsTheLink) {
    e2e::CommandOutput init = wifi("init");
    EXPECT_EQ(init.status, 0) << init.text;
    const std::string mac = mac_in(init.text);
    EXPECT_EQ(mac.size(), 17u) << init.text;

    // The refusal comes first, so the join that follows also shows that a failed attempt does not
    // block a later one.
    e2e::CommandOutput refused = wifi("connect lab --security wpa2", "not the pass phrase\\n");
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.text.find("status authentication failed"), std::string::npos) << refused.text;

    e2e::CommandOutput joined = wifi("connect lab --security wpa2", kPassphrase + "\\n");
    EXPECT_EQ(joined.status, 0) << joined.text;
    EXPECT_EQ(joined.text.find(kPassphrase), std::string::npos) << "the pass phrase is never shown";
    // Asks the simulator as well, so the join does not rest on the tool's word alone.
    EXPECT_EQ(control->command("station").rfind("ok joined 02:a1:00:00:00:01", 0), 0u);

    e2e::CommandOutput info = wifi("info");
    EXPECT_EQ(info.status, 0) << info.text;
    EXPECT_NE(info.text.find("bssid 02:a1:00:00:00:01\nrssi -50 dBm\nchannel 6\n"), std::string::npos) << info.text;

    // The carriage return ends the line typed at the device's terminal. The address shown there
    // must equal the one that init reported.
    e2e::CommandOutput device = e2e::run_command("printf 'device_info\\r' | " + tool("terminal --wait 5000"));
    EXPECT_NE(device.text.find("sl_wifi_mac"), std::string::npos) << device.text;
    EXPECT_NE(device.text.find(mac), std::string::npos) << device.text;

    e2e::CommandOutput left = wifi("disconnect");
    EXPECT_EQ(left.status, 0) << left.text;
}

TEST_F(WifiTool, TheHostsIpStackReachesThePeerThroughTheCoprocessorWhichAnswersIpv6Itself) {
    bridge_peer();
    ASSERT_EQ(wifi("connect lab --security wpa2", kPassphrase + "\\n").status, 0);
    const std::string first = start_netdev();
    ASSERT_EQ(first.rfind("netdev " + kHostIf + " mac ", 0), 0u) << first;
    const std::string mac = mac_in(first);
    ASSERT_EQ(sh("ip -n " + kHostNs + " addr add 192.0.2.2/24 dev " + kHostIf), 0);
    // Starts once the interface exists and before the first ping, so that it covers all the
    // traffic the test makes.
    Ipv6Watch watch(kHostNs, kHostIf);
    ASSERT_TRUE(watch.watching());

    e2e::CommandOutput ping = e2e::run_command("ip netns exec " + kHostNs + " ping -c 3 -W 3 192.0.2.1 2>&1");
    EXPECT_EQ(ping.status, 0) << ping.text;
    // ping exits with 0 after a single reply, so the text is checked for all three.
    EXPECT_NE(ping.text.find("3 received"), std::string::npos) << ping.text;
    // The peer can only know this address from ARP, so the entry shows that the adapter's own MAC
    // reached the peer's segment.
    e2e::CommandOutput neighbours = e2e::run_command("ip -n " + kPeerNs + " neigh show 192.0.2.2");
    EXPECT_NE(neighbours.text.find(mac), std::string::npos) << "ARP on the way: " << neighbours.text;

    // A link-local address is ambiguous without an interface, hence the zone after the percent
    // sign.
    const std::string device = link_local_of(mac) + "%" + kApTap;
    e2e::CommandOutput ping6 = e2e::run_command("ip netns exec " + kPeerNs + " ping -6 -c 3 -W 3 " + device + " 2>&1");
    EXPECT_EQ(ping6.status, 0) << ping6.text;
    EXPECT_NE(ping6.text.find("3 received"), std::string::npos) << ping6.text;
    // Leaves the reader time to count late frames before zero is taken as the result.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(watch.incoming(), 0) << "IPv6 from the air reached the host's interface";

    // The access point leaves the air: the station's network is lost and the service says so.
    EXPECT_EQ(control->command("ap off lab"), "ok");
    EXPECT_TRUE(sim->wait_for_log("Connection lost", 1, 5s));
}

}  // namespace
