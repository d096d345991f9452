/*
 * Builds raw Ethernet frames byte by byte for the Wi-Fi tests and recognises neighbour
 * solicitations among the frames sent. The ICMPv6 builders lay out a message with a zero checksum
 * and pass it to icmp6, which fills in the checksum, adds the IPv6 header and wraps the result
 * with ethernet. Multi-byte fields are in network order, and frames carry neither padding nor a
 * check sequence. The functions share no state.
 */
#include "frames.h"

#include <algorithm>

namespace wifi_test {

namespace {

constexpr uint16_t kIpv6 = 0x86DD;
constexpr size_t kEthernetHeader = 14;
constexpr size_t kIpv6Header = 40;
constexpr uint8_t kIcmp6 = 58;

// High byte first: 0x86DD is appended as 0x86, 0xDD.
void put16(std::vector<uint8_t>& bytes, uint16_t value) {
    bytes.push_back(static_cast<uint8_t>(value >> 8));
    bytes.push_back(static_cast<uint8_t>(value));
}

// The sum covers a pseudo-header of both addresses, a 32-bit length and the next header, then the
// message. The message's own checksum bytes must still be zero.
uint16_t checksum(const Ip6& from, const Ip6& to, const std::vector<uint8_t>& message) {
    std::vector<uint8_t> sum_over(from.begin(), from.end());
    sum_over.insert(sum_over.end(), to.begin(), to.end());
    // The upper half of the 32-bit length, zero because these messages are far below 65536 bytes.
    put16(sum_over, 0);
    put16(sum_over, static_cast<uint16_t>(message.size()));
    sum_over.insert(sum_over.end(), {0, 0, 0, kIcmp6});
    sum_over.insert(sum_over.end(), message.begin(), message.end());
    // The sum runs over 16-bit words, so an odd length needs a zero byte at the end.
    if(sum_over.size() % 2) sum_over.push_back(0);
    uint32_t sum = 0;
    for(size_t i = 0; i < sum_over.size(); i += 2) sum += static_cast<uint32_t>(sum_over[i] << 8 | sum_over[i + 1]);
    while(sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

// IPv6 multicast maps to 33:33 and the last four bytes of the group address, here ff and the
// target's last three bytes.
Mac solicited_node_mac(const Ip6& target) {
    return {0x33, 0x33, 0xff, target[13], target[14], target[15]};
}

Ip6 solicited_node(const Ip6& target) {
    return {0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0xff, target[13], target[14], target[15]};
}

}  // namespace

// The input must hold at least six bytes; any beyond those are ignored.
Mac mac_of(const std::vector<uint8_t>& bytes) {
    Mac mac{};
    std::copy_n(bytes.begin(), mac.size(), mac.begin());
    return mac;
}

Frame ethernet(const Mac& destination, const Mac& source, uint16_t ether_type, const std::vector<uint8_t>& payload) {
    Frame frame(destination.begin(), destination.end());
    frame.insert(frame.end(), source.begin(), source.end());
    put16(frame, ether_type);
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

Frame arp_request(const Mac& source) {
    std::vector<uint8_t> arp = {0, 1, 0x08, 0, 6, 4, 0, 1};
    arp.insert(arp.end(), source.begin(), source.end());
    arp.insert(arp.end(), {192, 0, 2, 2, 0, 0, 0, 0, 0, 0, 192, 0, 2, 1});
    return ethernet(kBroadcast, source, 0x0806, arp);
}

// The size counts the whole frame and must exceed 14, since the first payload byte is written.
Frame ipv4_frame(const Mac& destination, size_t size) {
    std::vector<uint8_t> payload(size - kEthernetHeader);
    // The pattern starts 1, 8, 15, so a shifted or misplaced cut shows up in a comparison. Apart
    // from the first byte the IPv4 header is pattern too, not valid fields.
    for(size_t i = 0; i < payload.size(); i++) payload[i] = static_cast<uint8_t>(i * 7 + 1);
    payload[0] = 0x45;
    return ethernet(destination, kPeerMac, 0x0800, payload);
}

Frame icmp6(const Mac& destination, const Mac& source, const Ip6& from, const Ip6& to, std::vector<uint8_t> message) {
    const uint16_t sum = checksum(from, to, message);
    // The message is taken by value, so the checksum goes into a copy and the caller's bytes stay
    // as they were.
    message[2] = static_cast<uint8_t>(sum >> 8);
    message[3] = static_cast<uint8_t>(sum);
    std::vector<uint8_t> packet = {0x60, 0, 0, 0};
    put16(packet, static_cast<uint16_t>(message.size()));
    packet.insert(packet.end(), {kIcmp6, 255});
    packet.insert(packet.end(), from.begin(), from.end());
    packet.insert(packet.end(), to.begin(), to.end());
    packet.insert(packet.end(), message.begin(), message.end());
    return ethernet(destination, source, kIpv6, packet);
}

Frame neighbour_solicitation(const Mac& source, const Ip6& target) {
    std::vector<uint8_t> message = {135, 0, 0, 0, 0, 0, 0, 0};
    message.insert(message.end(), target.begin(), target.end());
    // The source is the unspecified address, because a node testing an address may not use it yet.
    // For the same reason there is no option with its MAC.
    return icmp6(solicited_node_mac(target), source, Ip6{}, solicited_node(target), message);
}

Frame neighbour_advertisement(const Mac& source, const Ip6& target) {
    // 0x20 is the override flag. The solicited flag stays clear, as this goes to all nodes.
    std::vector<uint8_t> message = {136, 0, 0, 0, 0x20, 0, 0, 0};
    message.insert(message.end(), target.begin(), target.end());
    message.insert(message.end(), {2, 1});
    message.insert(message.end(), source.begin(), source.end());
    const Ip6 all_nodes = {0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return icmp6({0x33, 0x33, 0, 0, 0, 1}, source, link_local(source), all_nodes, message);
}

Frame router_advertisement(const Mac& source, const Ip6& prefix) {
    // A hop limit of 64 and a router lifetime of 0, so the sender offers a prefix without becoming
    // a default router.
    std::vector<uint8_t> message = {134, 0, 0, 0, 64, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // A prefix option of 32 bytes for a /64, with the on-link and autoconfiguration flags (0xC0)
    // set and both lifetimes infinite.
    message.insert(message.end(), {3, 4, 64, 0xC0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0});
    message.insert(message.end(), prefix.begin(), prefix.end());
    const Ip6 all_nodes = {0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return icmp6({0x33, 0x33, 0, 0, 0, 1}, source, link_local(source), all_nodes, message);
}

Ip6 link_local(const Mac& mac) {
    // Flips the universal/local bit and puts ff:fe in the middle: 02:00:5e:00:53:01 becomes
    // fe80::5eff:fe00:5301.
    return {0xfe, 0x80, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(mac[0] ^ 0x02), mac[1], mac[2], 0xff, 0xfe,
            mac[3], mac[4], mac[5]};
}

bool is_neighbour_solicitation(const Frame& frame, Ip6* target) {
    const size_t icmp = kEthernetHeader + kIpv6Header;
    // The message starts at byte 54 and needs 24 bytes, so anything under 78 is rejected before
    // its bytes are read. The target is written only when the result is true.
    if(frame.size() < icmp + 24 || frame[12] != 0x86 || frame[13] != 0xDD || frame[20] != kIcmp6) return false;
    if(frame[icmp] != 135) return false;
    std::copy_n(frame.begin() + static_cast<long>(icmp + 8), target->size(), target->begin());
    return true;
}

}  // namespace wifi_test
