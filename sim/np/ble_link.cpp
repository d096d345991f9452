// The connection: its events at the connection interval, what each carries
// each way by air time, the central's link-layer control PDUs and the
// controller's own link procedures (connection parameters, data length,
// PHY, features), and the end of the link.
#include <algorithm>
#include <cstring>

#include "ble_controller.h"

namespace sim::np::ble {

namespace {

constexpr uint64_t kNsPerUs = 1000;
constexpr uint64_t kNsPer10Ms = 10'000'000;
constexpr uint16_t kIntervalMin = 6, kIntervalMax = 3200;
constexpr uint16_t kTimeoutMin = 10, kTimeoutMax = 3200;
constexpr uint16_t kMaxLatency = 499;
constexpr uint16_t kMaxTxTime = 17040;
constexpr uint8_t kVersion = 0x0C;
constexpr uint16_t kCompany = 0xFFFF;
// With no feature exchange from the central by then, this side asks.
constexpr uint16_t kOwnFeatureRequestEvent = 2;

uint64_t next_connection_id = 0;

bool has_feature(const Connection& link, uint8_t bit) {
    return !link.remote_features || ((*link.remote_features)[bit / 8] & (1u << (bit % 8))) != 0;
}

void post_disconnect(const Connection& link, uint8_t reason) {
    rsi_ble_event_disconnect_t event{};
    fill_address(link.identity, event.dev_addr);
    event.dev_type = address_type(link.identity);
    post(EventKind::Disconnect, event, reason);
}

void post_conn_update(const Connection& link, uint16_t status) {
    rsi_ble_event_conn_update_t event{};
    fill_address(link.identity, event.dev_addr);
    event.conn_interval = link.interval;
    event.conn_latency = link.latency;
    event.timeout = link.timeout;
    post(EventKind::ConnUpdate, event, status);
}

void post_phy(const Connection& link) {
    rsi_ble_event_phy_update_t event{};
    fill_address(link.identity, event.dev_addr);
    event.TxPhy = static_cast<uint8_t>(link.tx_phy);
    event.RxPhy = static_cast<uint8_t>(link.rx_phy);
    post(EventKind::PhyUpdate, event);
}

void post_data_length(const Connection& link) {
    rsi_ble_event_data_length_update_t event{};
    fill_address(link.identity, event.dev_addr);
    event.MaxTxOctets = link.tx_octets;
    event.MaxTxTime = link.tx_time;
    event.MaxRxOctets = link.rx_octets;
    event.MaxRxTime = link.rx_time;
    post(EventKind::DataLength, event);
}

void post_features(const Connection& link) {
    rsi_ble_event_remote_features_t event{};
    fill_address(link.identity, event.dev_addr);
    std::memcpy(event.remote_features, link.remote_features->data(), 8);
    post(EventKind::RemoteFeatures, event);
}

void announce(const Connection& link) {
    rsi_ble_event_enhance_conn_status_t enhanced{};
    enhanced.dev_addr_type = address_type(link.identity);
    fill_address(link.identity, enhanced.dev_addr);
    if(is_rpa(link.local)) fill_address(link.local, enhanced.local_resolvlable_addr);
    if(link.resolved) fill_address(link.peer, enhanced.peer_resolvlable_addr);
    enhanced.role = 1;
    enhanced.conn_interval = link.interval;
    enhanced.conn_latency = link.latency;
    enhanced.supervision_timeout = link.timeout;
    post(EventKind::EnhanceConnect, enhanced);
    rsi_ble_event_conn_status_t plain{};
    plain.dev_addr_type = enhanced.dev_addr_type;
    fill_address(link.identity, plain.dev_addr);
    post(EventKind::Connect, plain);
}

std::vector<uint8_t> length_pdu(Ll opcode, uint16_t rx_octets, uint16_t rx_time, uint16_t tx_octets,
                                uint16_t tx_time) {
    std::vector<uint8_t> pdu{opcode};
    put16(pdu, rx_octets);
    put16(pdu, rx_time);
    put16(pdu, tx_octets);
    put16(pdu, tx_time);
    return pdu;
}

// The peer's LL_LENGTH_REQ or LL_LENGTH_RSP: what both use from now on.
bool take_lengths(Connection& link, const std::vector<uint8_t>& pdu) {
    uint16_t peer_rx = le16(pdu, 1), peer_rx_time = le16(pdu, 3), peer_tx = le16(pdu, 5), peer_tx_time = le16(pdu, 7);
    Connection before = link;
    link.tx_octets = std::clamp<uint16_t>(std::min(link.local_tx_octets, peer_rx), kDefaultDataLength, kMaxDataLength);
    link.tx_time = std::max<uint16_t>(std::min(link.local_tx_time, peer_rx_time), kDefaultTime);
    link.rx_octets = std::clamp<uint16_t>(std::min(kMaxDataLength, peer_tx), kDefaultDataLength, kMaxDataLength);
    link.rx_time = std::max<uint16_t>(std::min(kMaxRxTime, peer_tx_time), kDefaultTime);
    return before.tx_octets != link.tx_octets || before.tx_time != link.tx_time ||
           before.rx_octets != link.rx_octets || before.rx_time != link.rx_time;
}

// The central refused or did not know a procedure this side started.
void refused(Connection& link, uint8_t opcode, uint8_t error) {
    switch(opcode) {
    case kConnectionParamReq:
        link.params_pending = false;
        return post_conn_update(link, error);
    case kLengthReq:
        link.length_pending = false;
        return post_data_length(link);
    case kPhyReq:
        link.phy_pending = false;
        return post_phy(link);
    default:
        return;
    }
}

bool instant_passed(const Connection& link, uint16_t instant) {
    return static_cast<uint16_t>(instant - link.counter) >= 0x8000;
}

void on_control(Controller& c, Connection& link, const std::vector<uint8_t>& pdu) {
    static constexpr size_t kLength[] = {12, 8, 2, 23, 13, 1, 5, 2, 9, 9, 1, 1, 6, 2, 9, 24, 24, 3, 1, 1, 9, 9, 3, 3, 5};
    uint8_t opcode = pdu.empty() ? 0xFF : pdu[0];
    if(opcode < std::size(kLength) && pdu.size() < kLength[opcode]) return;  // too short to read: dropped
    switch(opcode) {
    case kConnectionUpdateInd:
        if(instant_passed(link, le16(pdu, 10))) return end_link(link, kErrorInstantPassed);
        link.update = Connection::Update{le16(pdu, 10), le16(pdu, 4), le16(pdu, 6), le16(pdu, 8)};
        return;
    case kConnectionParamReq: {
        std::vector<uint8_t> answer(pdu);
        answer[0] = kConnectionParamRsp;
        return queue_control(link, std::move(answer));
    }
    case kPhyReq:
        return queue_control(link, {kPhyRsp, 0x03, 0x03});
    case kPhyUpdateInd:
        if(pdu[1] == 0 && pdu[2] == 0) return refused(link, kPhyReq, 0);
        if(instant_passed(link, le16(pdu, 3))) return end_link(link, kErrorInstantPassed);
        link.phy_change = Connection::PhyChange{le16(pdu, 3), pdu[2], pdu[1]};
        return;
    case kLengthReq:
        queue_control(link, length_pdu(kLengthRsp, kMaxDataLength, kMaxRxTime, link.local_tx_octets,
                                       link.local_tx_time));
        if(take_lengths(link, pdu)) post_data_length(link);
        return;
    case kLengthRsp:
        take_lengths(link, pdu);
        link.length_pending = false;
        return post_data_length(link);
    case kFeatureReq:
        queue_control(link, {kFeatureRsp, kLocalFeatures[0], kLocalFeatures[1], 0, 0, 0, 0, 0, 0});
        [[fallthrough]];
    case kFeatureRsp:
        link.remote_features.emplace();
        std::copy(pdu.begin() + 1, pdu.begin() + 9, link.remote_features->begin());
        return post_features(link);
    case kVersionInd:
        return queue_control(link, {kVersionInd, kVersion, static_cast<uint8_t>(kCompany), kCompany >> 8, 0, 0});
    case kUnknownRsp:
        return refused(link, pdu[1], kErrorUnsupportedRemoteFeature);
    case kRejectExtInd:
        return refused(link, pdu[1], pdu[2]);
    case kEncReq:
    case kStartEncRsp:
        return encryption_control(c, link, pdu);
    case kPingReq:
        return queue_control(link, {kPingRsp});
    case kConnectionParamRsp:
    case kPhyRsp:
    case kRejectInd:
        return;
    default:
        return queue_control(link, {kUnknownRsp, opcode});
    }
}

void on_arrived(Controller& c, Connection& link, Sdu& sdu) {
    if(sdu.control) return on_control(c, link, sdu.bytes);
    if(sdu.channel == kAttChannel) return att_received(c, link, std::move(sdu.bytes));
    if(sdu.channel == kSmpChannel) return smp_received(c, link, sdu.bytes);
}

// At the event of their instants, the central's updates take effect.
void apply_instants(Connection& link) {
    if(link.update && link.update->instant == link.counter) {
        link.interval = link.update->interval;
        link.latency = link.update->latency;
        link.timeout = link.update->timeout;
        link.update.reset();
        link.params_pending = false;
        post_conn_update(link, 0);
    }
    if(link.phy_change && link.phy_change->instant == link.counter) {
        if(link.phy_change->to_central != 0) link.tx_phy = link.phy_change->to_central & 0x02 ? Phy::Le2M : Phy::Le1M;
        if(link.phy_change->from_central != 0) {
            link.rx_phy = link.phy_change->from_central & 0x02 ? Phy::Le2M : Phy::Le1M;
        }
        link.phy_change.reset();
        link.phy_pending = false;
        post_phy(link);
    }
}

PduQueue lengths(const std::deque<Sdu>& queue) {
    PduQueue pdus;
    for(const Sdu& sdu : queue) pdus.insert(pdus.end(), sdu.pdus.begin(), sdu.pdus.end());
    return pdus;
}

// Takes `pdus` PDUs off the queue's front: the SDUs whose last PDU went.
std::vector<Sdu> take(std::deque<Sdu>& queue, size_t pdus) {
    std::vector<Sdu> complete;
    while(pdus > 0 && !queue.empty()) {
        Sdu& front = queue.front();
        size_t n = std::min(pdus, front.pdus.size());
        front.pdus.erase(front.pdus.begin(), front.pdus.begin() + static_cast<std::ptrdiff_t>(n));
        pdus -= n;
        if(!front.pdus.empty()) break;
        complete.push_back(std::move(front));
        queue.pop_front();
    }
    return complete;
}

bool is_terminate(const Sdu& sdu) {
    return sdu.control && !sdu.bytes.empty() && sdu.bytes[0] == kTerminateInd;
}

void schedule(uint64_t id, uint64_t when_ns);

// What the event leaves for the central, called once the lock is given back.
struct ForCentral {
    Central* central = nullptr;
    std::vector<Sdu> sdus;
    std::optional<uint8_t> disconnected;
};

ForCentral run_event(Controller& c) {
    Connection& link = *c.connection;
    apply_instants(link);
    if(!link.announced) {
        link.announced = true;
        announce(link);
    }
    bool encrypted = link.encryption.step == EncryptionStep::On;
    EventCarries carries = plan_event(link.interval * kUnitUs, link.rx_phy, link.tx_phy, encrypted,
                                      lengths(link.from_central), lengths(link.to_central));
    std::vector<Sdu> arrived = take(link.from_central, carries.from_central);
    std::vector<Sdu> delivered = take(link.to_central, carries.to_central);
    link.counter++;
    ForCentral out{link.central, {}, std::nullopt};
    for(Sdu& sdu : delivered) {
        if(sdu.notification) notification_sent(link);
        if(is_terminate(sdu)) {
            out.disconnected = sdu.bytes[1];
            break;
        }
        out.sdus.push_back(std::move(sdu));
    }
    for(Sdu& sdu : arrived) {
        if(is_terminate(sdu)) {
            post_disconnect(link, sdu.bytes[1]);
            c.connection.reset();
            return out;
        }
        if(!out.disconnected && !link.dropped) on_arrived(c, link, sdu);
    }
    if(link.dropped) out.disconnected = *link.ending;
    if(out.disconnected) {
        post_disconnect(link, *out.disconnected);
        c.connection.reset();
        return out;
    }
    if(link.counter == kOwnFeatureRequestEvent && !link.remote_features && !link.ending) {
        queue_control(link, {kPeripheralFeatureReq, kLocalFeatures[0], kLocalFeatures[1], 0, 0, 0, 0, 0, 0});
    }
    schedule(link.id, cpu::now_ns() + link.interval * kUnitUs * kNsPerUs);
    return out;
}

void connection_event(uint64_t id) {
    ForCentral out;
    {
        std::lock_guard guard(host_lock());
        Controller& c = controller();
        if(!c.connection || c.connection->id != id) return;
        out = run_event(c);
    }
    if(out.central == nullptr) return;
    for(const Sdu& sdu : out.sdus) {
        if(sdu.control) {
            out.central->ll_control(sdu.bytes);
        } else {
            out.central->l2cap(sdu.channel, sdu.bytes);
        }
    }
    if(out.disconnected) out.central->disconnected(*out.disconnected);
}

void schedule(uint64_t id, uint64_t when_ns) {
    cpu::at(when_ns, [id] { connection_event(id); });
}

// The central vanished: the link is lost once the supervision time-out has passed.
void lost(uint64_t id) {
    std::lock_guard guard(host_lock());
    Controller& c = controller();
    if(!c.connection || c.connection->id != id) return;
    post_disconnect(*c.connection, kReasonSupervisionTimeout);
    c.connection.reset();
}

Connection* connected(Controller& c, Central& central) {
    if(!c.connection || c.connection->central != &central) return nullptr;
    return &*c.connection;
}

bool valid_parameters(uint16_t min_int, uint16_t max_int, uint16_t latency, uint16_t timeout) {
    if(min_int < kIntervalMin || max_int > kIntervalMax || min_int > max_int) return false;
    if(latency > kMaxLatency || timeout < kTimeoutMin || timeout > kTimeoutMax) return false;
    // The supervision time-out outlasts the longest gap latency allows.
    return uint32_t(timeout) * 8u > (1u + latency) * uint32_t(max_int) * 2u;
}

}  // namespace

void queue_control(Connection& link, std::vector<uint8_t> pdu) {
    Sdu sdu;
    sdu.control = true;
    sdu.pdus = {static_cast<uint16_t>(pdu.size())};
    sdu.bytes = std::move(pdu);
    link.to_central.push_back(std::move(sdu));
}

void queue_l2cap(Connection& link, uint16_t channel, std::vector<uint8_t> bytes, bool notification) {
    Sdu sdu;
    sdu.channel = channel;
    sdu.pdus = fragments(bytes.size(), link.tx_octets);
    sdu.bytes = std::move(bytes);
    sdu.notification = notification;
    link.to_central.push_back(std::move(sdu));
}

void end_link(Connection& link, uint8_t reason) {
    if(link.ending) return;
    link.ending = reason;
    // A MIC failure drops the link at once; otherwise the central is told.
    if(reason == kReasonMicFailure) {
        link.dropped = true;
        return;
    }
    link.to_central.clear();
    queue_control(link, {kTerminateInd, reason});
}

void start_events(Controller& c) {
    c.connection->id = ++next_connection_id;
    schedule(c.connection->id, cpu::now_ns() + kFirstEventUs * kNsPerUs);
}

Central* drop_connection(Controller& c) {
    if(!c.connection) return nullptr;
    Central* central = c.connection->central;  // null once the central has left
    c.connection.reset();
    return central;
}

bool connect(Central& central, const ConnectRequest& request) {
    std::lock_guard guard(host_lock());
    Controller& c = controller();
    if(!accepts(c, request)) return false;
    if(!valid_parameters(request.interval, request.interval, request.latency, request.timeout)) return false;
    Connection link;
    link.central = &central;
    link.peer = request.initiator;
    link.identity = request.initiator;
    if(std::optional<ResolvingEntry> entry = resolve(c, request.initiator)) {
        link.identity = entry->identity;
        link.resolved = true;
    }
    link.local = c.advertising->address;
    link.interval = request.interval;
    link.latency = request.latency;
    link.timeout = request.timeout;
    c.advertising.reset();
    c.connection = std::move(link);
    start_events(c);
    return true;
}

void send_ll_control(Central& central, std::span<const uint8_t> pdu) {
    std::lock_guard guard(host_lock());
    Connection* link = connected(controller(), central);
    if(link == nullptr || pdu.empty()) return;
    if(pdu[0] == kTerminateInd && pdu.size() >= 2) {
        link->central = nullptr;
        link->ending = pdu[1];
    }
    Sdu sdu;
    sdu.control = true;
    sdu.bytes.assign(pdu.begin(), pdu.end());
    sdu.pdus = {static_cast<uint16_t>(pdu.size())};
    link->from_central.push_back(std::move(sdu));
}

void send_l2cap(Central& central, uint16_t channel, std::span<const uint8_t> bytes) {
    std::lock_guard guard(host_lock());
    Connection* link = connected(controller(), central);
    if(link == nullptr) return;
    Sdu sdu;
    sdu.channel = channel;
    sdu.bytes.assign(bytes.begin(), bytes.end());
    sdu.pdus = fragments(bytes.size(), link->rx_octets);
    link->from_central.push_back(std::move(sdu));
}

void terminate(Central& central, uint8_t reason) {
    if(reason != kReasonSupervisionTimeout) {
        const uint8_t pdu[] = {kTerminateInd, reason};
        return send_ll_control(central, pdu);
    }
    std::lock_guard guard(host_lock());
    Connection* link = connected(controller(), central);
    if(link == nullptr) return;
    link->central = nullptr;
    link->ending = reason;
    link->from_central.clear();
    uint64_t id = link->id;
    cpu::at(cpu::now_ns() + link->timeout * kNsPer10Ms, [id] { lost(id); });
}

uint16_t next_event_counter(Central& central) {
    std::lock_guard guard(host_lock());
    Connection* link = connected(controller(), central);
    return link ? link->counter : 0;
}

}  // namespace sim::np::ble

namespace ble = sim::np::ble;

extern "C" {

sl_status_t rsi_ble_conn_params_update(const uint8_t* dev_addr, uint16_t min_int, uint16_t max_int, uint16_t latency,
                                       uint16_t timeout) {
    return ble::call("rsi_ble_conn_params_update", [&](ble::Controller& c) -> sl_status_t {
        ble::Connection* link = ble::connection_with(c, dev_addr);
        if(link == nullptr) return RSI_BLE_ERROR_UNKNOWN_CONNECTION;
        if(!ble::valid_parameters(min_int, max_int, latency, timeout)) return RSI_BLE_ERROR_INVALID_PARAMETER;
        if(link->params_pending) return RSI_BLE_ERROR_COMMAND_DISALLOWED;
        link->params_pending = true;
        std::vector<uint8_t> pdu{ble::kConnectionParamReq};
        for(uint16_t value : {min_int, max_int, latency, timeout}) ble::put16(pdu, value);
        pdu.push_back(0);  // no preferred periodicity
        ble::put16(pdu, link->counter);
        for(int offset = 0; offset < 6; offset++) ble::put16(pdu, 0xFFFF);
        ble::queue_control(*link, std::move(pdu));
        return SL_STATUS_OK;
    });
}

sl_status_t rsi_ble_set_data_len(const uint8_t* dev_addr, uint16_t tx_octets, uint16_t tx_time) {
    return ble::call("rsi_ble_set_data_len", [&](ble::Controller& c) -> sl_status_t {
        ble::Connection* link = ble::connection_with(c, dev_addr);
        if(link == nullptr) return RSI_BLE_ERROR_UNKNOWN_CONNECTION;
        if(tx_octets < ble::kDefaultDataLength || tx_octets > ble::kMaxDataLength) {
            return RSI_BLE_ERROR_INVALID_PARAMETER;
        }
        if(tx_time < ble::kDefaultTime || tx_time > ble::kMaxTxTime) return RSI_BLE_ERROR_INVALID_PARAMETER;
        if(link->length_pending) return RSI_BLE_ERROR_COMMAND_DISALLOWED;
        if(!ble::has_feature(*link, ble::kFeatureDataLength)) return RSI_BLE_ERROR_UNSUPPORTED_REMOTE_FEATURE;
        link->length_pending = true;
        link->local_tx_octets = tx_octets;
        link->local_tx_time = tx_time;
        ble::queue_control(*link, ble::length_pdu(ble::kLengthReq, ble::kMaxDataLength, ble::kMaxRxTime, tx_octets,
                                                  tx_time));
        return SL_STATUS_OK;
    });
}

sl_status_t rsi_ble_setphy(const uint8_t* dev_addr, uint8_t tx_phy, uint8_t rx_phy, uint16_t) {
    return ble::call("rsi_ble_setphy", [&](ble::Controller& c) -> sl_status_t {
        ble::Connection* link = ble::connection_with(c, dev_addr);
        if(link == nullptr) return RSI_BLE_ERROR_UNKNOWN_CONNECTION;
        // This radio has LE 1M and 2M; each way needs one of them.
        if(tx_phy > 7 || rx_phy > 7 || (tx_phy & 0x03) == 0 || (rx_phy & 0x03) == 0) {
            return RSI_BLE_ERROR_INVALID_PARAMETER;
        }
        if(link->phy_pending || link->phy_change) return RSI_BLE_ERROR_COMMAND_DISALLOWED;
        bool wants_2m_only = (tx_phy & 0x01) == 0 || (rx_phy & 0x01) == 0;
        if(wants_2m_only && !ble::has_feature(*link, ble::kFeature2M)) return RSI_BLE_ERROR_UNSUPPORTED_REMOTE_FEATURE;
        link->phy_pending = true;
        ble::queue_control(*link, {ble::kPhyReq, static_cast<uint8_t>(tx_phy & 0x03), static_cast<uint8_t>(rx_phy & 0x03)});
        return SL_STATUS_OK;
    });
}

sl_status_t rsi_ble_set_wo_resp_notify_buf_info(const uint8_t* dev_addr, uint8_t buf_mode, uint8_t buf_cnt) {
    return ble::call("rsi_ble_set_wo_resp_notify_buf_info", [&](ble::Controller& c) -> sl_status_t {
        ble::Connection* link = ble::connection_with(c, dev_addr);
        if(link == nullptr) return RSI_BLE_ERROR_UNKNOWN_CONNECTION;
        if(buf_mode > 1 || (buf_mode == 1 && (buf_cnt == 0 || buf_cnt > ble::kMaxNotifyBuffers))) {
            return RSI_BLE_ERROR_INVALID_PARAMETER;
        }
        link->buffer_mode = buf_mode;
        link->buffers = buf_mode == 1 ? buf_cnt : 1;
        return SL_STATUS_OK;
    });
}

}  // extern "C"
