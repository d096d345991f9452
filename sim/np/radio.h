// The air as the station's radio reaches it: the access points in range, the
// join of one of them and the frames of its segment. The world's model of the
// air implements it (sim/world); without one attached the air is empty.
// The station calls it from the processor's thread; the air reports back
// (receive_frame, lose_network) from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sl_wifi.h"

namespace sim::np {

// The radio hears nothing weaker: such a network is out of range.
constexpr int kSensitivityDbm = -90;
constexpr unsigned kChannels = 13;
// The longest frame the station sends or takes: a tagged Ethernet II frame without its check sequence.
constexpr size_t kMaxFrame = 1518;

using Bssid = std::array<uint8_t, 6>;

// An access point as the radio hears it.
struct Network {
    std::vector<uint8_t> ssid;  // 0 to 32 bytes, any bytes
    Bssid bssid{};
    unsigned channel = 0;
    int signal_dbm = 0;
    sl_wifi_security_t security = SL_WIFI_OPEN;
};

// What the station asks of the access point it joins.
struct JoinRequest {
    std::vector<uint8_t> ssid;
    Bssid bssid{};         // all zero: any
    unsigned channel = 0;  // 0: any
    sl_wifi_security_t security = SL_WIFI_OPEN;
    std::vector<uint8_t> passphrase;
    Bssid station{};  // the station's own address
};

class Air {
public:
    virtual ~Air() = default;
    // Every access point in range now, channel by channel (1 to 13), on one
    // channel in the order they came on the air.
    virtual std::vector<Network> in_range() = 0;
    // Authenticates with the strongest access point that fits and joins its
    // segment: 0, or the radio's status for what went wrong.
    virtual sl_status_t join(const JoinRequest& request) = 0;
    // Leaves the joined access point, if any, without an event.
    virtual void leave() = 0;
    // The joined access point as it is now.
    virtual std::optional<Network> joined() = 0;
    // One frame from the station onto the joined access point's segment.
    virtual void transmit(std::span<const uint8_t> frame) = 0;
};

// The air around the chip from now on; null: nothing around.
void attach_air(Air* air);
Air& air();

// From the air, while the station is joined: a frame for the station (its
// own address, broadcast or multicast), and the loss of its network, which
// the station reports as a join event with the fail indication and `reason`.
void receive_frame(std::span<const uint8_t> frame);
void lose_network(sl_status_t reason);

}  // namespace sim::np
