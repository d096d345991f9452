// How long the Bluetooth LE link takes over its bytes, as the controller
// runs it: a connection event every connection interval (the CONNECT_IND's,
// then the one an LL_CONNECTION_UPDATE_IND sets from its instant). In each
// event the central sends first and the peripheral answers, packet for
// packet, 150 µs apart; a side with nothing to send answers with an empty
// packet. The event goes on while either side has a data PDU left and the
// next pair of packets fits in the interval; what is queued once an event
// has begun waits for the next one. A PDU carries at most the data length in
// use that way (27 octets until a data-length update); an L2CAP SDU goes as
// its 4-byte header and its bytes, cut into such PDUs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

namespace sim::np::ble {

constexpr uint32_t kIfsUs = 150;
constexpr uint32_t kUnitUs = 1250;  // connection intervals count 1.25 ms
constexpr uint16_t kDefaultDataLength = 27;
constexpr uint16_t kMaxDataLength = 251;
constexpr uint16_t kL2capHeader = 4;
// The first connection event comes this long after the CONNECT_IND.
constexpr uint32_t kFirstEventUs = 1250;

enum class Phy : uint8_t { Le1M = 1, Le2M = 2 };

// On the air: preamble (1 octet on 1M, 2 on 2M), access address 4, header 2,
// the payload, the MIC (4, on an encrypted link's non-empty PDUs), CRC 3;
// 1 µs a bit on 1M, 0.5 µs on 2M.
constexpr uint32_t air_time_us(uint16_t payload, Phy phy, bool encrypted) {
    uint32_t octets = (phy == Phy::Le2M ? 2u : 1u) + 4u + 2u + payload + (encrypted && payload > 0 ? 4u : 0u) + 3u;
    return phy == Phy::Le2M ? octets * 4u : octets * 8u;
}

// One direction's PDUs waiting, each its payload's length.
using PduQueue = std::deque<uint16_t>;

// What one connection event carries: the number of PDUs each way, taken
// from the front of each queue.
struct EventCarries {
    size_t from_central = 0;
    size_t to_central = 0;
};
EventCarries plan_event(uint32_t interval_us, Phy central_phy, Phy peripheral_phy, bool encrypted,
                        const PduQueue& from_central, const PduQueue& to_central);

// The PDU lengths of an L2CAP SDU of `sdu_bytes` at `data_length`.
std::deque<uint16_t> fragments(size_t sdu_bytes, uint16_t data_length);

// ATT notification payload, bytes per second, that the link carries at
// most when the application keeps `buffers` notifications of MTU − 3
// bytes queued (each frees its buffer as its last PDU goes, and the next
// one is queued before the following event), the central sending nothing:
// `interval` in 1.25 ms units, `data_length` the peripheral's PDU octets.
double link_payload_limit(uint16_t interval, Phy phy, uint16_t data_length, uint16_t mtu, unsigned buffers);

}  // namespace sim::np::ble
