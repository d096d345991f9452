// The link-layer control procedures: what the controller answers to the
// central's control PDUs, the updates it applies at their instants, and the
// procedures the firmware asks it to start (connection parameters, data
// length, PHY).
#include <algorithm>
#include <cstring>

#include "ble_controller.h"

namespace sim::np::ble {

namespace {

constexpr uint16_t kIntervalMin = 6, kIntervalMax = 3200;
constexpr uint16_t kTimeoutMin = 10, kTimeoutMax = 3200;
constexpr uint16_t kMaxLatency = 499;
constexpr uint16_t kMaxTxTime = 17040;
constexpr uint8_t kVersion = 0x0C;
constexpr uint16_t kCompany = 0xFFFF;

// Until the central's features are known it is taken to have them all; a refusal then comes back
// through refused(). Bit 8, for example, is the lowest bit of byte 1.
bool has_feature(const Connection& link, uint8_t bit) {
    return !link.remote_features || ((*link.remote_features)[bit / 8] & (1u << (bit % 8))) != 0;
}

// Reports the parameters in force, so with an error status the firmware reads the unchanged ones.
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

// The caller must have filled remote_features, which is read here without a check.
void post_features(const Connection& link) {
    rsi_ble_event_remote_features_t event{};
    fill_address(link.identity, event.dev_addr);
    std::memcpy(event.remote_features, link.remote_features->data(), 8);
    post(EventKind::RemoteFeatures, event);
}

// Writes the sender's receive limits before its transmit limits. The reader must cross them over,
// as take_lengths does: what the peer can receive bounds what this side sends.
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
    // Kept to tell whether one of the four values changed. An LL_LENGTH_REQ that changes nothing
    // posts no event, while the answer to our own request is reported either way.
    Connection before = link;
    // The smaller of the two sides' limits, but not below the default. With 200 allowed here and a
    // peer that receives 100, 100 is used; a peer claiming less than the default still gets the
    // default.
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
    // Compares modulo 65536, so it holds across the counter's wrap. With the counter at 65530,
    // instant 5 is 11 events ahead; with the counter at 11, instant 10 gives 65535 and has passed.
    // An instant equal to the counter is still to come.
    return static_cast<uint16_t>(instant - link.counter) >= 0x8000;
}

}  // namespace

void link_control(Controller& c, Connection& link, const std::vector<uint8_t>& pdu) {
    // Shortest accepted size for each opcode, the opcode byte included, indexed by the opcode. The
    // cases below and the encryption handlers index the PDU on the strength of it. Longer PDUs are
    // accepted.
    static constexpr size_t kLength[] = {12, 8, 2, 23, 13, 1, 5, 2, 9, 9, 1, 1, 6, 2, 9, 24, 24, 3, 1, 1, 9, 9, 3, 3, 5};
    // An empty PDU gets an opcode beyond the table, so the length check lets it through to the
    // switch without reading a byte.
    uint8_t opcode = pdu.empty() ? 0xFF : pdu[0];
    if(opcode < std::size(kLength) && pdu.size() < kLength[opcode]) return;  // too short to read: dropped
    switch(opcode) {
    case kConnectionUpdateInd:
        // An update whose instant has gone by can't be applied in step with the central, so the
        // link is ended. Otherwise it waits in `update` for apply_instants, replacing one already
        // waiting.
        if(instant_passed(link, le16(pdu, 10))) return end_link(link, kErrorInstantPassed);
        link.update = Connection::Update{le16(pdu, 10), le16(pdu, 4), le16(pdu, 6), le16(pdu, 8)};
        return;
    case kConnectionParamReq: {
        // Accepts whatever the central proposes by sending its own request back with only the
        // opcode changed.
        std::vector<uint8_t> answer(pdu);
        answer[0] = kConnectionParamRsp;
        return queue_control(link, std::move(answer));
    }
    case kPhyReq:
        return queue_control(link, {kPhyRsp, 0x03, 0x03});
    case kPhyUpdateInd:
        // No change in either direction carries no instant to wait for. It closes our request
        // through refused(), which clears the flag and reports the current PHYs.
        if(pdu[1] == 0 && pdu[2] == 0) return refused(link, kPhyReq, 0);
        if(instant_passed(link, le16(pdu, 3))) return end_link(link, kErrorInstantPassed);
        link.phy_change = Connection::PhyChange{le16(pdu, 3), pdu[2], pdu[1]};
        return;
    case kLengthReq:
        // Offers this side's limits, not the agreed result; both sides reach the result by taking
        // the smaller values.
        queue_control(link, length_pdu(kLengthRsp, kMaxDataLength, kMaxRxTime, link.local_tx_octets,
                                       link.local_tx_time));
        if(take_lengths(link, pdu)) post_data_length(link);
        return;
    case kLengthRsp:
        take_lengths(link, pdu);
        link.length_pending = false;
        return post_data_length(link);
    case kFeatureReq:
        // Answers, then shares the storing of the central's features with the response case. Once
        // they are stored, run_event no longer sends its own feature request.
        queue_control(link, {kFeatureRsp, kLocalFeatures[0], kLocalFeatures[1], 0, 0, 0, 0, 0, 0});
        [[fallthrough]];
    case kFeatureRsp:
        link.remote_features.emplace();
        std::copy(pdu.begin() + 1, pdu.begin() + 9, link.remote_features->begin());
        return post_features(link);
    case kVersionInd:
        return queue_control(link, {kVersionInd, kVersion, static_cast<uint8_t>(kCompany), kCompany >> 8, 0, 0});
    case kUnknownRsp:
        // The second byte names the opcode the central didn't know. This PDU has no reason of its
        // own, so a fixed one is given; LL_REJECT_EXT_IND brings its own.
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
        // Names the unknown opcode back, so the central can end the procedure it started.
        return queue_control(link, {kUnknownRsp, opcode});
    }
}

// At the event of their instants, the central's updates take effect.
void apply_instants(Connection& link) {
    // Tested for equality, so this must run once for each counter value, before run_event advances
    // it. A value passed over would leave the update waiting.
    if(link.update && link.update->instant == link.counter) {
        link.interval = link.update->interval;
        link.latency = link.update->latency;
        link.timeout = link.update->timeout;
        link.update.reset();
        // An update from the central settles our own request, whether or not it was sent in answer
        // to it.
        link.params_pending = false;
        post_conn_update(link, 0);
    }
    if(link.phy_change && link.phy_change->instant == link.counter) {
        // A zero mask leaves that direction as it is. If the mask names both PHYs, 2M is taken:
        // 0x03 gives Le2M, 0x01 gives Le1M.
        if(link.phy_change->to_central != 0) link.tx_phy = link.phy_change->to_central & 0x02 ? Phy::Le2M : Phy::Le1M;
        if(link.phy_change->from_central != 0) {
            link.rx_phy = link.phy_change->from_central & 0x02 ? Phy::Le2M : Phy::Le1M;
        }
        link.phy_change.reset();
        link.phy_pending = false;
        post_phy(link);
    }
}

bool valid_parameters(uint16_t min_int, uint16_t max_int, uint16_t latency, uint16_t timeout) {
    if(min_int < kIntervalMin || max_int > kIntervalMax || min_int > max_int) return false;
    if(latency > kMaxLatency || timeout < kTimeoutMin || timeout > kTimeoutMax) return false;
    // The supervision time-out outlasts the longest gap latency allows.
    return uint32_t(timeout) * 8u > (1u + latency) * uint32_t(max_int) * 2u;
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
        // One request at a time. The flag falls when an update takes effect or when the central
        // refuses.
        if(link->params_pending) return RSI_BLE_ERROR_COMMAND_DISALLOWED;
        link->params_pending = true;
        std::vector<uint8_t> pdu{ble::kConnectionParamReq};
        for(uint16_t value : {min_int, max_int, latency, timeout}) ble::put16(pdu, value);
        pdu.push_back(0);  // no preferred periodicity
        ble::put16(pdu, link->counter);
        // Completes the PDU at 24 bytes: opcode, four values, periodicity, reference event and six
        // offsets. link_control demands the same length of this opcode.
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
        // Stored before the request goes out because take_lengths measures the central's answer
        // against them. The lengths in use stay unchanged until then. A refusal does not undo
        // them, so a later LL_LENGTH_REQ from the central is answered with them.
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
        // A PHY change the central started, still waiting for its instant, blocks a request just
        // as our own does.
        if(link->phy_pending || link->phy_change) return RSI_BLE_ERROR_COMMAND_DISALLOWED;
        // The feature matters only if a direction rules out 1M. A mask of 0x02 for one way needs
        // 2M on the central; 0x03 both ways does not, since 1M remains possible.
        bool wants_2m_only = (tx_phy & 0x01) == 0 || (rx_phy & 0x01) == 0;
        if(wants_2m_only && !ble::has_feature(*link, ble::kFeature2M)) return RSI_BLE_ERROR_UNSUPPORTED_REMOTE_FEATURE;
        link->phy_pending = true;
        // Drops the mask bit for the PHY this radio lacks, so a request of 7 goes out as 3.
        ble::queue_control(*link, {ble::kPhyReq, static_cast<uint8_t>(tx_phy & 0x03), static_cast<uint8_t>(rx_phy & 0x03)});
        return SL_STATUS_OK;
    });
}

}  // extern "C"
