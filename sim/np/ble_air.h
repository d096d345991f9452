// The Bluetooth LE air between the network processor's controller (this
// device, always the peripheral) and the world's phones (centrals,
// sim/world). What crosses it are the protocol's own bytes: advertising
// PDUs' fields, link-layer control PDUs (opcode, then CtrData, as the
// Bluetooth Core lays them out) and L2CAP SDUs on the ATT
// (0x0004) and SMP (0x0006) channels. One central is connected at a time.
//
// Timing belongs to the controller: it runs the connection events at the
// connection interval and carries in each event, each way, the PDUs that fit
// by air time at the PHY's rate and the data length in use (ble_timing.h
// states the model); what a central sends waits for the next event. The
// controller calls a central from the processor's thread, in the timed action
// of the event that carried the bytes; the central may answer from inside
// (its answer goes in a later event) and calls in from any thread.
//
// Encryption (LL_ENC_REQ, LL_ENC_RSP, LL_START_ENC_REQ, LL_START_ENC_RSP as
// the Core lays them out): both sides derive the session key
// SK = AES-128(LTK, SKD) with SKD = SKDm || SKDs (SKDm the least significant
// half), the Core's e() with its byte order. PDUs are not enciphered on this
// air; instead each side's LL_START_ENC_RSP carries 4 bytes after its opcode,
// the first four bytes of e(SK, sixteen zero bytes); a side that finds them
// wrong ends the link with reason 0x3D (MIC failure), as a real link does on
// its first enciphered PDU. Pairing is the Core's LE legacy pairing (c1, s1)
// and its key distribution; resolvable private addresses are the Core's
// (ah); the test vectors of the Core's sample data hold for both sides.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace sim::np::ble {

constexpr uint16_t kAttChannel = 0x0004;
constexpr uint16_t kSmpChannel = 0x0006;

// Link-layer reasons for the end of a connection.
constexpr uint8_t kReasonRemoteUser = 0x13;       // the other side ended it
constexpr uint8_t kReasonLocalHost = 0x16;        // this side's host ended it
constexpr uint8_t kReasonSupervisionTimeout = 0x08;
constexpr uint8_t kReasonMicFailure = 0x3D;

// An address as the air carries it: least significant byte first.
struct DeviceAddress {
    std::array<uint8_t, 6> bytes{};
    bool random = false;  // TxAdd/RxAdd: public (false) or random (true)
    friend bool operator==(const DeviceAddress&, const DeviceAddress&) = default;
};

enum class AdvertisingPdu : uint8_t { AdvInd = 0, AdvDirectInd = 1, AdvNonconnInd = 2, AdvScanInd = 6 };

// What the controller advertises now.
struct Advertisement {
    AdvertisingPdu pdu = AdvertisingPdu::AdvInd;
    DeviceAddress advertiser;             // AdvA (an RPA when the device advertises privately)
    std::optional<DeviceAddress> target;  // TargetA of a directed advertisement
    std::vector<uint8_t> data;            // AdvData: the AD structures (none when directed)
    uint16_t interval_min = 0;            // 0.625 ms
    uint16_t interval_max = 0;
    uint8_t channel_map = 0x07;
};

// The CONNECT_IND fields the model uses.
struct ConnectRequest {
    DeviceAddress initiator;          // InitA
    DeviceAddress advertiser;         // AdvA, as the central saw it advertised
    uint16_t interval = 24;           // 1.25 ms
    uint16_t latency = 0;
    uint16_t timeout = 200;           // 10 ms
};

// The central's end of the connection.
class Central {
public:
    virtual ~Central() = default;
    // A link-layer control PDU: opcode, then CtrData.
    virtual void ll_control(std::span<const uint8_t> pdu) = 0;
    // A whole L2CAP SDU on `channel` (the header is the air's business).
    virtual void l2cap(uint16_t channel, std::span<const uint8_t> sdu) = 0;
    // The peripheral ended the link, or it was lost; no more calls follow.
    virtual void disconnected(uint8_t reason) = 0;
};

// --- The controller's side, for the world's centrals (any thread) ----------

// What the controller advertises now, if anything.
std::optional<Advertisement> advertisement();
// A CONNECT_IND answering `advertisement()`: true when the controller was
// advertising connectably to `request.initiator` (any initiator when
// undirected; a directed advertisement's target only) under the address the
// central saw; the connection then exists and `central` gets its traffic
// until disconnected().
bool connect(Central& central, const ConnectRequest& request);
// From the connected central: a control PDU, an L2CAP SDU, or the end of the
// link (LL_TERMINATE_IND with `reason`). Ignored when `central` is not the
// connected one.
void send_ll_control(Central& central, std::span<const uint8_t> pdu);
void send_l2cap(Central& central, uint16_t channel, std::span<const uint8_t> sdu);
void terminate(Central& central, uint8_t reason);
// The counter of the connection's next event, which a central needs for the
// instant of its LL_CONNECTION_UPDATE_IND or LL_PHY_UPDATE_IND (the Core
// has it at least 6 events ahead); 0 when `central` is not the connected one.
uint16_t next_event_counter(Central& central);

}  // namespace sim::np::ble
