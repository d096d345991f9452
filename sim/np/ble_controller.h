// The BLE controller of the network processor, as the files of sim/np share
// it: its state under the host lock, the calls' common frame, the events it
// posts for the processor's event thread, and what each part (GAP, link,
// ATT server, security manager, privacy) offers the others. Firmware calls
// and the connection events' timed actions run on the processor; the
// world's centrals reach the state from their own threads, under the lock
// only, and are called back without it.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ble_air.h"
#include "ble_crypto.h"
#include "ble_timing.h"
#include "nwp.h"
#include "rsi_ble.h"
#include "sim_cpu.h"

namespace sim::np::ble {

// Each call keeps the processor this long.
constexpr uint32_t kBleCommandMs = 1;
// The controller's own ATT receive MTU, what it answers a phone's exchange with.
constexpr uint16_t kLocalMtu = 247;
constexpr uint16_t kDefaultMtu = 23;
constexpr uint8_t kResolvingListSize = 8;
constexpr uint8_t kMaxNotifyBuffers = 8;
constexpr size_t kMaxAttributes = 128;
constexpr size_t kMaxServices = 16;
// An SMP or ATT transaction not answered for this long fails.
constexpr uint64_t kTransactionTimeoutNs = 30'000'000'000ull;
// What the controller reads and sends: 251 octets in up to 2120 µs (1M).
constexpr uint16_t kMaxRxTime = 2120;
constexpr uint16_t kDefaultTime = 328;

// The controller's link-layer features: encryption, connection-parameter
// request, extended reject, peripheral-initiated feature exchange, data
// length extension, LL privacy, 2M PHY.
constexpr std::array<uint8_t, 8> kLocalFeatures{0x6F, 0x01, 0, 0, 0, 0, 0, 0};
constexpr uint8_t kFeatureDataLength = 5;
constexpr uint8_t kFeature2M = 8;
constexpr uint8_t kFeatureParamRequest = 1;

// Link-layer control opcodes.
enum Ll : uint8_t {
    kConnectionUpdateInd = 0x00,
    kTerminateInd = 0x02,
    kEncReq = 0x03,
    kEncRsp = 0x04,
    kStartEncReq = 0x05,
    kStartEncRsp = 0x06,
    kUnknownRsp = 0x07,
    kFeatureReq = 0x08,
    kFeatureRsp = 0x09,
    kVersionInd = 0x0C,
    kRejectInd = 0x0D,
    kPeripheralFeatureReq = 0x0E,
    kConnectionParamReq = 0x0F,
    kConnectionParamRsp = 0x10,
    kRejectExtInd = 0x11,
    kPingReq = 0x12,
    kPingRsp = 0x13,
    kLengthReq = 0x14,
    kLengthRsp = 0x15,
    kPhyReq = 0x16,
    kPhyRsp = 0x17,
    kPhyUpdateInd = 0x18,
};

// HCI error codes the link reports.
constexpr uint8_t kErrorPinOrKeyMissing = 0x06;
constexpr uint8_t kErrorUnsupportedRemoteFeature = 0x1A;
constexpr uint8_t kErrorInstantPassed = 0x28;

struct Uuid {
    std::vector<uint8_t> bytes;  // 2 or 16, little-endian as ATT carries them
    friend bool operator==(const Uuid&, const Uuid&) = default;
};
Uuid uuid16(uint16_t value);
// The header's UUID record, in ATT's byte order; nullopt for a size other than 2 or 16.
std::optional<Uuid> uuid_of(const uuid_t& record);

struct Attribute {
    uint16_t handle = 0;
    Uuid type;
    uint8_t property = 0;
    std::vector<uint8_t> value;
    uint16_t room = 0;        // the longest value it holds
    bool app_answers = false;  // config_bitmap 0x10
};

struct Service {
    uint16_t start = 0;
    uint16_t end = 0;
    bool firmware = false;  // added by rsi_ble_add_service
};

struct ResolvingEntry {
    DeviceAddress identity;
    Key peer_irk{};
    Key local_irk{};
    uint8_t privacy_mode = 0;  // 0 network privacy, 1 device privacy
};

struct Callbacks {
    rsi_ble_on_connect_t on_connect = nullptr;
    rsi_ble_on_disconnect_t on_disconnect = nullptr;
    rsi_ble_on_phy_update_complete_t on_phy_update = nullptr;
    rsi_ble_on_data_length_update_t on_data_length_update = nullptr;
    rsi_ble_on_enhance_connect_t on_enhance_connect = nullptr;
    rsi_ble_on_conn_update_complete_t on_conn_update = nullptr;
    rsi_ble_on_remote_features_t on_remote_features = nullptr;
    rsi_ble_on_le_more_data_req_t on_more_data = nullptr;
    rsi_ble_on_smp_response_t on_smp_response = nullptr;
    rsi_ble_on_smp_failed_t on_smp_failed = nullptr;
    rsi_ble_on_encrypt_started_t on_encrypt_started = nullptr;
    rsi_ble_on_le_ltk_req_event_t on_ltk_request = nullptr;
    rsi_ble_on_le_security_keys_t on_security_keys = nullptr;
    rsi_ble_on_gatt_write_event_t on_write = nullptr;
    rsi_ble_on_mtu_event_t on_mtu = nullptr;
    rsi_ble_on_event_indication_confirmation_t on_indication_confirmation = nullptr;
};

// What crosses the link one way: a control PDU or an L2CAP SDU.
struct Sdu {
    bool control = false;
    uint16_t channel = 0;
    std::vector<uint8_t> bytes;
    bool notification = false;  // holds a notification buffer until it has gone
    std::deque<uint16_t> pdus;  // the PDUs still to go
};

enum class PairingStep { None, WaitResponse, WaitConfirm, WaitRandom, WaitEncryption, WaitKeys, Failed };

struct Pairing {
    PairingStep step = PairingStep::None;
    std::array<uint8_t, 7> preq{};
    std::array<uint8_t, 7> pres{};
    Key mconfirm{};
    Key srand{};
    Key stk{};
    uint8_t key_size = 16;
    uint8_t initiator_keys = 0;  // what the phone hands over
    uint8_t responder_keys = 0;  // what this side hands over
    Key ltk{};
    uint16_t ediv = 0;
    std::array<uint8_t, 8> rand{};
    Key peer_irk{};
    std::optional<DeviceAddress> peer_identity;
    uint32_t timer = 0;  // the SMP timer running: its serial
};

enum class EncryptionStep { Off, WaitLtk, WaitStartRsp, On };

struct Encryption {
    EncryptionStep step = EncryptionStep::Off;
    uint16_t ediv = 0;
    std::array<uint8_t, 8> rand{};
    std::array<uint8_t, 8> skd_central{};
    Key ltk{};
    Key session{};
    bool with_stk = false;
    uint8_t sc_enable = 0;  // as the firmware's reply has it
};

struct Connection {
    Central* central = nullptr;  // null once the central has left
    DeviceAddress peer;           // the address it connected with
    DeviceAddress identity;       // its identity address when resolved, else `peer`
    bool resolved = false;
    DeviceAddress local;          // the address this side advertised with
    uint16_t interval = 24;
    uint16_t latency = 0;
    uint16_t timeout = 200;
    uint64_t id = 0;       // the timed actions of another connection find it gone
    uint16_t counter = 0;  // the next connection event's
    Phy tx_phy = Phy::Le1M;
    Phy rx_phy = Phy::Le1M;
    uint16_t tx_octets = kDefaultDataLength;
    uint16_t rx_octets = kDefaultDataLength;
    uint16_t tx_time = kDefaultTime;
    uint16_t rx_time = kDefaultTime;
    uint16_t local_tx_octets = kDefaultDataLength;  // what this side's host asked to send
    uint16_t local_tx_time = kDefaultTime;
    std::deque<Sdu> to_central;
    std::deque<Sdu> from_central;
    bool announced = false;  // the connection events have been posted
    std::optional<std::array<uint8_t, 8>> remote_features;
    bool own_feature_request = false;
    // Link procedures this side started and their instants.
    bool params_pending = false;
    bool length_pending = false;
    bool phy_pending = false;
    struct Update {
        uint16_t instant = 0;
        uint16_t interval = 0, latency = 0, timeout = 0;
    };
    std::optional<Update> update;
    struct PhyChange {
        uint16_t instant = 0;
        uint8_t to_central = 0, from_central = 0;
    };
    std::optional<PhyChange> phy_change;
    // ATT.
    uint16_t mtu = kDefaultMtu;
    uint16_t mtu_asked = 0;  // this side's Exchange MTU Request waits: the MTU it asked for
    bool write_waiting = false;         // a write request waits for the application's answer
    uint8_t write_opcode = 0;
    uint16_t write_handle = 0;
    std::deque<std::vector<uint8_t>> requests;  // ATT requests behind it
    std::optional<uint16_t> indication;         // the handle waiting for its confirmation
    uint32_t indication_serial = 0;
    uint8_t buffer_mode = 0;
    uint8_t buffers = 1;
    uint8_t buffers_used = 0;
    Pairing pairing;
    Encryption encryption;
    // The end: LL_TERMINATE_IND queued (either way) or the link lost.
    std::optional<uint8_t> ending;
    bool dropped = false;  // ends at once, without LL_TERMINATE_IND
};

struct Advertising {
    rsi_ble_req_adv_t params{};
    DeviceAddress address;
    uint64_t address_since_ns = 0;  // a private address is renewed once it is older than the RPA time-out
};

struct Controller {
    std::string name = "Tessarin";
    std::optional<std::array<uint8_t, 6>> random_address;
    std::vector<uint8_t> adv_data;
    std::optional<Advertising> advertising;
    std::vector<Attribute> attributes;
    std::vector<Service> services;
    Key local_irk{};
    std::vector<ResolvingEntry> resolving;
    bool resolution_enabled = false;
    uint16_t rpa_timeout_s = 900;
    std::optional<Connection> connection;
    Callbacks callbacks;
};

// Little-endian fields of the PDUs.
inline uint16_t le16(const std::vector<uint8_t>& pdu, size_t at) {
    return static_cast<uint16_t>(pdu[at] | (pdu[at + 1] << 8));
}
inline void put16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

// The state, only under the host lock.
std::mutex& host_lock();
Controller& controller();

// A call of rsi_ble.h: refused when a failure waits or the processor is not
// running, else it takes its time and runs `body` under the host lock.
template<typename Body>
sl_status_t call(const char* name, Body body) {
    Command command(name);
    if(auto refused = command.refused()) return *refused;
    Command::take(kBleCommandMs);
    std::lock_guard guard(host_lock());
    return body(controller());
}

// The connection with `address` (as reported: identity or the address used).
Connection* connection_with(Controller& c, const uint8_t* address);

// --- Events: posted to the mailbox under the lock, delivered in the processor's event thread.
using EventKind = BleEvent::Kind;
void post_bytes(EventKind kind, uint16_t status, const void* data, size_t size);
template<typename T>
void post(EventKind kind, const T& event, uint16_t status = 0) {
    post_bytes(kind, status, &event, sizeof event);
}
// The event thread hands what waits to the callbacks.
void deliver_events();

// --- The link (ble_link.cpp).
void queue_control(Connection& link, std::vector<uint8_t> pdu);
void queue_l2cap(Connection& link, uint16_t channel, std::vector<uint8_t> sdu, bool notification = false);
// This side ends the link: LL_TERMINATE_IND goes in the next event.
void end_link(Connection& link, uint8_t reason);
void start_events(Controller& c);
// The processor stops: the link is lost.
Central* drop_connection(Controller& c);

// The central vanished: the link is lost once the supervision time-out has passed.
void lose(Connection& link);

// --- Link-layer control (ble_ll_control.cpp).
void link_control(Controller& c, Connection& link, const std::vector<uint8_t>& pdu);
void apply_instants(Connection& link);
bool valid_parameters(uint16_t min_int, uint16_t max_int, uint16_t latency, uint16_t timeout);

// Handlers of what arrived from the central, in the event that carried it.
void att_received(Controller& c, Connection& link, std::vector<uint8_t> pdu);
void smp_received(Controller& c, Connection& link, const std::vector<uint8_t>& pdu);
// The encryption procedure's control PDUs (ble_smp.cpp).
void encryption_control(Controller& c, Connection& link, const std::vector<uint8_t>& pdu);
// A notification has gone over the air: its buffer is free again.
void notification_sent(Connection& link);

// --- GAP, the database and privacy.
// Whether advertising now takes this CONNECT_IND.
bool accepts(Controller& c, const ConnectRequest& request);
const std::array<uint8_t, 6>& public_address();
void fill_address(const DeviceAddress& address, uint8_t* out);
inline uint8_t address_type(const DeviceAddress& address) {
    return address.random ? LE_RANDOM_ADDRESS : LE_PUBLIC_ADDRESS;
}
void reset_database(Controller& c);
Attribute* attribute_at(Controller& c, uint16_t handle);
void set_device_name(Controller& c, const std::string& name);
// The identity of a central's address, when the resolving list resolves it.
std::optional<ResolvingEntry> resolve(const Controller& c, const DeviceAddress& address);
DeviceAddress own_rpa(const Controller& c);
Key random_key();
template<size_t N>
std::array<uint8_t, N> random_bytes() {
    Key key = random_key();
    std::array<uint8_t, N> out{};
    std::copy(key.begin(), key.begin() + N, out.begin());
    return out;
}

// Clears the controller, as a processor restart or reset does.
void stop_controller();

}  // namespace sim::np::ble
