// Ethernet II frames as the air carries them, for the data path's tests.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace wifi_test {

using Frame = std::vector<uint8_t>;
using Mac = std::array<uint8_t, 6>;
using Ip6 = std::array<uint8_t, 16>;

inline constexpr Mac kPeerMac = {0x02, 0x00, 0x5e, 0x00, 0x53, 0x01};
inline constexpr Mac kBroadcast = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

Mac mac_of(const std::vector<uint8_t>& bytes);
Frame ethernet(const Mac& destination, const Mac& source, uint16_t ether_type, const std::vector<uint8_t>& payload);
// 42 bytes: who has 192.0.2.1, tell 192.0.2.2.
Frame arp_request(const Mac& source);
Frame ipv4_frame(const Mac& destination, size_t size);
// An ICMPv6 message in an IPv6 packet (hop limit 255), its checksum filled in.
Frame icmp6(const Mac& destination, const Mac& source, const Ip6& from, const Ip6& to, std::vector<uint8_t> message);
// Duplicate-address detection's probe for `target` as a node sends it.
Frame neighbour_solicitation(const Mac& source, const Ip6& target);
// Another node's claim of `target`, to all nodes.
Frame neighbour_advertisement(const Mac& source, const Ip6& target);
// A router's advertisement of `prefix`/64 for stateless autoconfiguration, to all nodes.
Frame router_advertisement(const Mac& source, const Ip6& prefix);
// fe80::/64 with the modified EUI-64 of `mac`.
Ip6 link_local(const Mac& mac);
// The target of an ICMPv6 neighbour solicitation, if `frame` is one.
bool is_neighbour_solicitation(const Frame& frame, Ip6* target);

}  // namespace wifi_test
