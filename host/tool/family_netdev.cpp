// `netdev`: the data channel as a Linux TAP interface with the station's MAC
// address, so that the host's own IP stack uses the co-processor as its
// Wi-Fi adapter. Frames go both ways unchanged.
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_arp.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "frame.h"
#include "output.h"
#include "session.h"
#include "stop_signals.h"
#include "subcommand.h"
#include "usage.h"
#include "wifi_exchange.h"

namespace tessarin::host::tool {

namespace {

constexpr const char* kDefaultName = "tessarin0";
// A frame from the host goes as one link frame: 1019 bytes less the
// 14-byte Ethernet header.
constexpr int kMtu = static_cast<int>(kMaxPayload) - 14;
constexpr size_t kMaxFrame = 1518;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "tessarin-host: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

int open_tap(const std::string& name) {
    int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if(fd < 0) fail("/dev/net/tun");
    ifreq request{};
    request.ifr_flags = IFF_TAP | IFF_NO_PI;
    std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
    if(ioctl(fd, TUNSETIFF, &request) < 0) fail("TAP interface " + name);
    return fd;
}

// The station's address and the link's MTU, then up.
void configure(const std::string& name, const wifi::Mac& mac) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if(fd < 0) fail("socket");
    ifreq request{};
    std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
    request.ifr_hwaddr.sa_family = ARPHRD_ETHER;
    std::memcpy(request.ifr_hwaddr.sa_data, mac.data(), mac.size());
    if(ioctl(fd, SIOCSIFHWADDR, &request) < 0) fail("MAC address of " + name);
    request.ifr_mtu = kMtu;
    if(ioctl(fd, SIOCSIFMTU, &request) < 0) fail("MTU of " + name);
    if(ioctl(fd, SIOCGIFFLAGS, &request) < 0) fail("flags of " + name);
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    if(ioctl(fd, SIOCSIFFLAGS, &request) < 0) fail("bringing up " + name);
    close(fd);
}

// Until `stop`: every frame the host's stack sends, onto the data channel.
void pump_to_device(int tap, Link& link, const Arguments& args, const std::atomic<bool>& stop) {
    uint8_t frame[kMaxFrame];
    while(!stop) {
        pollfd ready{tap, POLLIN, 0};
        if(poll(&ready, 1, 100) <= 0) continue;
        ssize_t size = read(tap, frame, sizeof frame);
        if(size <= 0 || static_cast<size_t>(size) > kMaxPayload) continue;
        std::span<const uint8_t> message(frame, static_cast<size_t>(size));
        // A device synchronised with an earlier host announced the channel to that one.
        if(link.peer_ready(wifi::kDataChannel)) {
            link.send(wifi::kDataChannel, message, args.timeout);
        } else {
            link.send_unchecked(wifi::kDataChannel, message, args.timeout);
        }
    }
}

std::optional<wifi::Mac> station_mac(Link& link, const Arguments& args) {
    auto response = wifi_exchange(link, wifi::request(wifi::RequestType::Init), args.timeout, args);
    if(!response) return std::nullopt;
    if(response->status != 0) {
        std::fprintf(stderr, "tessarin-host: init answered %s\n", wifi::status_name(response->status).c_str());
        return std::nullopt;
    }
    return response->hw_address;
}

int run_netdev(const Arguments& args) {
    if(args.words.size() != 1) bad_usage("netdev takes no argument");
    if(!args.wait) block_stop_signals();  // before the link's threads start
    const std::string name = args.name.value_or(kDefaultName);
    const int tap = open_tap(name);
    auto link = open_link(args);
    open_wifi_control(*link);
    link->open(wifi::kDataChannel, [tap](uint8_t, std::vector<uint8_t> frame) {
        if(write(tap, frame.data(), frame.size()) < 0) return;  // the interface is down: the frame is lost
    });
    if(!synchronise(*link, args)) return 1;
    auto mac = station_mac(*link, args);
    if(!mac) return 1;
    configure(name, *mac);
    {
        std::lock_guard guard(output_lock());
        std::printf("netdev %s mac %s mtu %d\n", name.c_str(), wifi::mac_text(*mac).c_str(), kMtu);
        std::fflush(stdout);
    }
    std::atomic<bool> stop = false;
    std::thread to_device(pump_to_device, tap, std::ref(*link), std::cref(args), std::cref(stop));
    if(args.wait) {
        std::this_thread::sleep_for(*args.wait);
    } else {
        wait_for_stop_signal();
    }
    stop = true;
    to_device.join();
    link->close(wifi::kDataChannel);
    close(tap);
    return 0;
}

const SubcommandFamily netdev_family(60, {
    {"netdev", "netdev [--name IF] [--wait MS]\n",
     "  netdev           the co-processor as the host's Wi-Fi adapter: a TAP interface (default\n"
     "                   tessarin0) with the station's MAC address and an MTU of 1005, whose frames\n"
     "                   go to the air and back through the link, until interrupted or for --wait MS\n",
     run_netdev},
});

}  // namespace

}  // namespace tessarin::host::tool
