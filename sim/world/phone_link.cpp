// The link layer's control procedures as the phone, the central, runs them:
// it grants the device's connection-parameter, data-length and PHY requests
// within what it supports, exchanges features, and starts encryption.
#include <algorithm>

#include "phone.h"
#include "phone_text.h"

namespace sim::world {

namespace {

using phone::le16;
using phone::put_le16;

namespace ll {
constexpr uint8_t kConnectionUpdateInd = 0x00;
constexpr uint8_t kTerminateInd = 0x02;
constexpr uint8_t kEncReq = 0x03;
constexpr uint8_t kEncRsp = 0x04;
constexpr uint8_t kStartEncReq = 0x05;
constexpr uint8_t kStartEncRsp = 0x06;
constexpr uint8_t kUnknownRsp = 0x07;
constexpr uint8_t kFeatureReq = 0x08;
constexpr uint8_t kFeatureRsp = 0x09;
constexpr uint8_t kVersionInd = 0x0C;
constexpr uint8_t kRejectInd = 0x0D;
constexpr uint8_t kPeripheralFeatureReq = 0x0E;
constexpr uint8_t kConnectionParamReq = 0x0F;
constexpr uint8_t kRejectExtInd = 0x11;
constexpr uint8_t kPingReq = 0x12;
constexpr uint8_t kPingRsp = 0x13;
constexpr uint8_t kLengthReq = 0x14;
constexpr uint8_t kLengthRsp = 0x15;
constexpr uint8_t kPhyReq = 0x16;
constexpr uint8_t kPhyUpdateInd = 0x18;
}  // namespace ll

// The feature numbers are bit positions in the Core's LE feature set, tested through has_feature;
// the PHY values below them are bit masks as the PHY PDUs carry them.
constexpr unsigned kFeatureDataLength = 5;
constexpr unsigned kFeature2M = 8;
constexpr uint8_t kPhy1M = 0x01;
constexpr uint8_t kPhy2M = 0x02;
constexpr uint16_t kMaxOctets = 251;
constexpr uint16_t kMinOctets = 27;
// Preamble 1, access address 4, header 2, payload 251, MIC 4 and CRC 3 make 265 octets, at 8 us
// each 2120 us.
constexpr uint16_t kMaxTimeUs = 2120;  // 251 octets at 1M
constexpr uint8_t kInvalidParameters = 0x1E;
constexpr uint8_t kBluetoothVersion = 0x0C;  // 5.3
constexpr uint16_t kCompanyUnassigned = 0xFFFF;
// The Core's least distance from now to an update's instant.
constexpr uint16_t kInstantAhead = 6;

}  // namespace

// Entry point for a received control PDU. The event counter is read before lock_ is taken and
// flush runs after it is released, so neither call holds the lock; the handlers in between all run
// under it.
void Phone::ll_control(std::span<const uint8_t> pdu) {
    const uint16_t next_event = air_.next_event_counter(*this);
    {
        Lock lock(lock_);
        // Past this check pdu[0] exists, so control may take it as the opcode and the rest,
        // perhaps empty, as the parameters.
        if(!connected_ || pdu.empty()) return;
        link_.next_event = next_event;
        control(pdu[0], pdu.subspan(1));
    }
    flush();
}

void Phone::control(uint8_t opcode, std::span<const uint8_t> ctr) {
    switch(opcode) {
    case ll::kConnectionParamReq:
        return connection_param_request(ctr);
    case ll::kLengthReq:
        return length_request(ctr);
    case ll::kPhyReq:
        return phy_request(ctr);
    case ll::kFeatureReq:
    case ll::kPeripheralFeatureReq:
    case ll::kFeatureRsp:
        return features(opcode, ctr);
    case ll::kVersionInd:
        // Opcode, version, company identifier low byte first, then a zero subversion.
        return send_control({ll::kVersionInd, kBluetoothVersion, static_cast<uint8_t>(kCompanyUnassigned),
                             static_cast<uint8_t>(kCompanyUnassigned >> 8), 0x00, 0x00});
    case ll::kPingReq:
        return send_control({ll::kPingRsp});
    case ll::kEncRsp:
    case ll::kStartEncReq:
    case ll::kStartEncRsp:
    case ll::kRejectInd:
    case ll::kRejectExtInd:
        return encryption_pdu(opcode, ctr);
    case ll::kTerminateInd:
        // A terminate without its reason byte is taken as the remote user ending the connection.
        return lost(ctr.empty() ? np::ble::kReasonRemoteUser : ctr[0]);
    case ll::kUnknownRsp:
    // These are answers themselves; left to the default case, they would be answered with
    // LL_UNKNOWN_RSP.
    case ll::kLengthRsp:
        return;
    default:
        // The answer names the opcode that was not understood: 0x17, which has no case here, gives
        // 07 17.
        return send_control({ll::kUnknownRsp, opcode});
    }
}

// LL_CONNECTION_PARAM_REQ: the phone keeps its interval when it lies in the
// asked range, else takes the nearest end, and grants latency and time-out.
void Phone::connection_param_request(std::span<const uint8_t> ctr) {
    constexpr size_t kSize = 23;
    // A request of the wrong size is dropped without an answer. Of the 23 bytes only the first
    // eight, four 16-bit fields, are used.
    if(ctr.size() != kSize) return;
    uint16_t low = le16(&ctr[0]), high = le16(&ctr[2]), latency = le16(&ctr[4]), timeout = le16(&ctr[6]);
    // Besides refusing a meaningless range, this protects std::clamp below, whose behaviour is
    // undefined when low exceeds high.
    if(low > high || low == 0) {
        send_control({ll::kRejectExtInd, ll::kConnectionParamReq, kInvalidParameters});
        return;
    }
    // With an interval of 24, a range of 40 to 80 gives 40; an interval of 100 gives 80, and 60
    // stays as it is.
    uint16_t interval = std::clamp(link_.interval, low, high);
    const uint16_t at = instant();
    std::vector<uint8_t> update{ll::kConnectionUpdateInd, 1};  // WinSize 1, WinOffset 0
    put_le16(update, 0);
    put_le16(update, interval);
    put_le16(update, latency);
    put_le16(update, timeout);
    put_le16(update, at);
    send_control(update);
    // The next request is clamped from this value, so it has to follow what was granted.
    link_.interval = interval;
}

// Relies on next_event, which ll_control refreshes before each dispatch. The sum wraps as the
// 16-bit event counter does: 65533 + 6 gives 3.
uint16_t Phone::instant() const {
    return static_cast<uint16_t>(link_.next_event + kInstantAhead);
}

void Phone::length_request(std::span<const uint8_t> ctr) {
    // Without the feature the phone answers as one that has never heard of the opcode, not with a
    // rejection.
    if(!has_feature(kFeatureDataLength)) return send_control({ll::kUnknownRsp, ll::kLengthReq});
    constexpr size_t kSize = 8;
    if(ctr.size() != kSize) return;
    // The fields are receive octets, receive time, transmit octets and transmit time, two bytes
    // each; the times at offsets 2 and 6 are not used.
    uint16_t peer_rx = le16(&ctr[0]), peer_tx = le16(&ctr[4]);
    std::vector<uint8_t> response{ll::kLengthRsp};
    put_le16(response, kMaxOctets);
    put_le16(response, kMaxTimeUs);
    put_le16(response, kMaxOctets);
    put_le16(response, kMaxTimeUs);
    send_control(response);
    // One length serves both directions, so the smallest limit wins: receive 251 and transmit 100
    // give 100. The floor of 27 holds even if the device names less.
    uint16_t both = std::min({kMaxOctets, peer_rx, peer_tx});
    link_.data_length = std::max(both, kMinOctets);
}

// LL_PHY_REQ: the central decides, and takes 2M each way the device would.
void Phone::phy_request(std::span<const uint8_t> ctr) {
    if(!has_feature(kFeature2M)) return send_control({ll::kUnknownRsp, ll::kPhyReq});
    constexpr size_t kSize = 2;
    if(ctr.size() != kSize) return;
    uint8_t peer_tx = ctr[0], peer_rx = ctr[1];
    // The device's receive side is the phone's sending direction, hence the crossing of the two
    // masks.
    uint8_t to_peripheral = (peer_rx & kPhy2M) != 0 ? kPhy2M : kPhy1M;
    uint8_t to_central = (peer_tx & kPhy2M) != 0 ? kPhy2M : kPhy1M;
    // link_ keeps a single flag for both directions, so 2M in just one of them counts as not 2M.
    bool to_2m = to_peripheral == kPhy2M && to_central == kPhy2M;
    // Zero in both PHY fields tells the device that neither direction changes.
    std::vector<uint8_t> update{ll::kPhyUpdateInd, 0, 0};
    if(to_2m != link_.phy_2m) {
        update = {ll::kPhyUpdateInd, to_peripheral, to_central};
        put_le16(update, instant());
    } else {
        put_le16(update, 0);  // no change: no instant
    }
    send_control(update);
    link_.phy_2m = to_2m;
}

// Features: the answer's first byte is what both sides support of the
// first eight, the rest the phone's own.
void Phone::features(uint8_t opcode, std::span<const uint8_t> ctr) {
    constexpr size_t kSize = 8;
    // Both request opcodes get the same answer; a feature response ends the exchange and gets
    // none.
    if(ctr.size() != kSize || opcode == ll::kFeatureRsp) return;
    std::vector<uint8_t> response{ll::kFeatureRsp};
    for(unsigned byte = 0; byte < kSize; byte++)
        response.push_back(static_cast<uint8_t>(settings_.features >> 8 * byte));
    // Index 0 holds the opcode, so index 1 is the first feature byte. The size check above
    // guarantees ctr[0].
    response[1] &= ctr[0];
    send_control(response);
}

// Sends LL_ENC_REQ and leaves the rest to encryption_pdu, which moves the stages on as the device
// answers. The outcome reaches waiters through end_encryption.
void Phone::start_encryption(const phone::Block& ltk, uint16_t ediv, std::span<const uint8_t, 8> rand) {
    Encryption encryption;
    encryption.ltk = ltk;
    phone::random_bytes(encryption.skd_central);
    std::array<uint8_t, 4> iv_central{};
    phone::random_bytes(iv_central);
    // Opcode, Rand, EDIV, SKDm, IVm: laid out in place, as an optimised build
    // misreads a vector growing from its one opcode byte.
    std::vector<uint8_t> request(1 + rand.size() + 2 + encryption.skd_central.size() + iv_central.size());
    auto at = request.begin();
    *at++ = ll::kEncReq;
    at = std::copy(rand.begin(), rand.end(), at);
    *at++ = static_cast<uint8_t>(ediv & 0xFF);
    *at++ = static_cast<uint8_t>(ediv >> 8);
    at = std::copy(encryption.skd_central.begin(), encryption.skd_central.end(), at);
    std::copy(iv_central.begin(), iv_central.end(), at);
    send_control(std::move(request));
    link_.encrypting = encryption;
    // The result of an earlier attempt is cleared, or await_encryption and pair could report it as
    // this one's.
    link_.encryption_failure.reset();
    link_.encrypted = false;
}

// Steps through AwaitResponse, AwaitStart and AwaitCheck, one device PDU each. A PDU that does not
// fit the current stage is ignored, while a rejection ends the attempt at any stage.
void Phone::encryption_pdu(uint8_t opcode, std::span<const uint8_t> ctr) {
    if(!link_.encrypting) return;
    Encryption& encryption = *link_.encrypting;
    using Stage = Encryption::Stage;
    constexpr size_t kEncRspSize = 12;
    constexpr size_t kCheckSize = 4;
    if(opcode == ll::kEncRsp && encryption.stage == Stage::AwaitResponse && ctr.size() == kEncRspSize) {
        // The first eight bytes are the device's half of the key diversifier; with the phone's
        // half and the LTK they give the session key. The last four bytes are not used.
        encryption.sk = phone::session_key(encryption.ltk, encryption.skd_central, ctr.first<8>());
        encryption.stage = Stage::AwaitStart;
    } else if(opcode == ll::kStartEncReq && encryption.stage == Stage::AwaitStart) {
        std::array<uint8_t, 4> check = phone::start_enc_check(encryption.sk);
        // The check is computed from the session key, so a device that used a different long-term
        // key sends back different bytes.
        send_control({ll::kStartEncRsp, check[0], check[1], check[2], check[3]});
        encryption.stage = Stage::AwaitCheck;
    } else if(opcode == ll::kStartEncRsp && encryption.stage == Stage::AwaitCheck) {
        std::array<uint8_t, 4> check = phone::start_enc_check(encryption.sk);
        // end_encryption destroys the object that the reference encryption points to, so nothing
        // may touch it after this call.
        if(ctr.size() == kCheckSize && std::equal(check.begin(), check.end(), ctr.begin())) return end_encryption({});
        // As a real link finds on its first enciphered PDU.
        send_terminate(np::ble::kReasonMicFailure);
        lost(np::ble::kReasonMicFailure);
    } else if(opcode == ll::kRejectInd && !ctr.empty()) {
        end_encryption(ctr[0]);
    } else if(opcode == ll::kRejectExtInd && ctr.size() >= 2 && ctr[0] == ll::kEncReq) {
        end_encryption(ctr[1]);
    }
}

// An empty failure means success. The attempt is cleared first, since its absence is what
// await_encryption waits for; then the PDUs held back meanwhile go to the outbox in their old
// order, and pairing carries on.
void Phone::end_encryption(std::optional<uint8_t> failure) {
    link_.encrypting.reset();
    link_.encryption_failure = failure;
    link_.encrypted = !failure;
    if(!failure) event("encrypted");
    for(Outgoing& item : link_.paused) outbox_.push_back(std::move(item));
    link_.paused.clear();
    pairing_encrypted(failure);
    changed_.notify_all();
}

// Returns an empty text on success, otherwise a reason without the "error" prefix. A timeout
// leaves the attempt in place, so a late answer can still complete it.
std::string Phone::await_encryption(Lock& lock, Clock::time_point deadline) {
    if(!wait(lock, deadline, [this] { return !link_.encrypting; })) return "timeout";
    if(link_.encrypted) return "";
    if(link_.encryption_failure) return "encryption " + phone::byte_hex(*link_.encryption_failure);
    return connection_failure();
}

}  // namespace sim::world
