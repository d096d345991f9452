// The security manager as the responder: LE legacy pairing (Just Works),
// key distribution, and the link-layer encryption it starts with the
// short-term key or the long-term key the firmware gives for a bonded phone.
#include <cstring>

#include "ble_controller.h"

namespace sim::np::ble {

namespace {

enum Smp : uint8_t {
    kPairingRequest = 0x01,
    kPairingResponse = 0x02,
    kPairingConfirm = 0x03,
    kPairingRandom = 0x04,
    kPairingFailed = 0x05,
    kEncryptionInformation = 0x06,
    kMasterIdentification = 0x07,
    kIdentityInformation = 0x08,
    kIdentityAddressInformation = 0x09,
    kSigningInformation = 0x0A,
    kSecurityRequest = 0x0B,
};

// Pairing Failed reasons.
enum Reason : uint8_t {
    kAuthenticationRequirements = 0x03,
    kConfirmValueFailed = 0x04,
    kEncryptionKeySize = 0x06,
    kCommandNotSupported = 0x07,
    kUnspecified = 0x08,
    kInvalidParameters = 0x0A,
};

constexpr uint8_t kEncKey = 0x01, kIdKey = 0x02;
constexpr uint8_t kBonding = 0x01, kMitm = 0x04;
constexpr uint8_t kNoInputNoOutput = 0x03, kDisplayYesNo = 0x01;
constexpr uint8_t kMinKeySize = 7, kMaxKeySize = 16;
constexpr uint8_t kLlEncReq = kEncReq;

using Bytes = std::vector<uint8_t>;

void send(Connection& link, Bytes pdu) {
    queue_l2cap(link, kSmpChannel, std::move(pdu));
}

Bytes with_key(uint8_t code, const Key& key) {
    Bytes pdu{code};
    pdu.insert(pdu.end(), key.begin(), key.end());
    return pdu;
}

// Copies 16 bytes without looking at the length; the caller must have checked that the PDU holds
// them from `at` on.
Key key_at(const Bytes& pdu, size_t at) {
    Key key{};
    std::memcpy(key.data(), pdu.data() + at, key.size());
    return key;
}

// A key of `size` octets: the most significant ones zero.
Key shortened(Key key, uint8_t size) {
    // Keys are stored least significant octet first, so the zeroed end is the most significant
    // one. Size 7 keeps octets 0 to 6 and clears 7 to 15; size 16 clears nothing.
    std::fill(key.begin() + size, key.end(), 0);
    return key;
}

void smp_timed_out(uint64_t id, uint32_t serial);

// Every SMP message starts the 30 s of the pairing's transaction again.
void restart_timer(Connection& link) {
    uint64_t id = link.id;
    uint32_t serial = ++link.pairing.timer;
    cpu::at(cpu::now_ns() + kTransactionTimeoutNs, [id, serial] { smp_timed_out(id, serial); });
}

void post_failed(const Connection& link, uint16_t status) {
    rsi_bt_event_smp_failed_t event{};
    fill_address(link.identity, event.dev_addr);
    post(EventKind::SmpFailed, event, status);
}

// The pairing ends; its timer, if running, finds it gone.
void end_pairing(Connection& link) {
    // The serial must survive the reset and move on. If it went back to zero, a timer left from
    // this pairing could match the serial of the next one and fail it.
    uint32_t timer = link.pairing.timer + 1;
    link.pairing = Pairing{};
    link.pairing.timer = timer;
}

// Tells the phone, clears the pairing and then tells the firmware. The event needs only the link's
// identity, so it can follow the reset.
void fail(Connection& link, uint8_t reason) {
    send(link, {kPairingFailed, reason});
    end_pairing(link);
    post_failed(link, reason);
}

void smp_timed_out(uint64_t id, uint32_t serial) {
    std::lock_guard guard(host_lock());
    Controller& c = controller();
    if(!c.connection || c.connection->id != id) return;
    Connection& link = *c.connection;
    if(link.pairing.timer != serial || link.pairing.step == PairingStep::None) return;
    // No more pairing on this link, as the Core has it after a time-out.
    link.pairing.step = PairingStep::Failed;
    post_failed(link, SL_STATUS_TIMEOUT);
}

void pairing_request(Connection& link, const Bytes& pdu) {
    if(pdu.size() != 7) return fail(link, kInvalidParameters);
    // A request in the middle of a pairing abandons the old one and starts over. The reset must
    // come before the copy, or it would wipe the request just stored.
    end_pairing(link);
    // Kept byte for byte, because the confirm values are calculated over the request as it was
    // sent.
    std::copy(pdu.begin(), pdu.end(), link.pairing.preq.begin());
    if(pdu[1] > 4) return fail(link, kInvalidParameters);
    if(pdu[4] < kMinKeySize || pdu[4] > kMaxKeySize) return fail(link, kEncryptionKeySize);
    // The pairing now waits for the firmware, which answers the event below with
    // rsi_ble_smp_pair_response.
    link.pairing.step = PairingStep::WaitResponse;
    restart_timer(link);
    rsi_bt_event_smp_resp_t event{};
    fill_address(link.identity, event.dev_addr);
    event.io_cap = pdu[1];
    event.oob_data = pdu[2];
    event.auth_req = pdu[3];
    event.min_req_key_size = pdu[4];
    event.ini_key_distrb = pdu[5];
    event.resp_key_distrb = pdu[6];
    post(EventKind::SmpResponse, event);
}

// Ties a random value to both pairing messages and to the addresses in use on the link, not the
// identity address. If the two sides differ in any of these, their confirm values differ and
// pairing_random fails the pairing.
Key confirm_value(const Connection& link, const Key& random) {
    return c1(Key{}, random, link.pairing.preq, link.pairing.pres, link.peer, link.local);
}

void pairing_confirm(Connection& link, const Bytes& pdu) {
    if(link.pairing.step != PairingStep::WaitConfirm) return fail(link, kUnspecified);
    // Can't be checked yet: the random value behind it comes in the next message, so it is kept
    // for pairing_random.
    link.pairing.mconfirm = key_at(pdu, 1);
    link.pairing.step = PairingStep::WaitRandom;
    restart_timer(link);
    // Commits this side to srand without showing it; srand itself is sent only once the phone's
    // random value has been checked.
    send(link, with_key(kPairingConfirm, confirm_value(link, link.pairing.srand)));
}

void pairing_random(Connection& link, const Bytes& pdu) {
    if(link.pairing.step != PairingStep::WaitRandom) return fail(link, kUnspecified);
    Key mrand = key_at(pdu, 1);
    // Checked before srand is sent, so a phone whose random value doesn't match its earlier
    // confirm value never receives ours.
    if(confirm_value(link, mrand) != link.pairing.mconfirm) return fail(link, kConfirmValueFailed);
    link.pairing.stk = shortened(s1(Key{}, link.pairing.srand, mrand), link.pairing.key_size);
    // encryption_request uses the short-term key only in this step, so it must be set before the
    // central starts encryption.
    link.pairing.step = PairingStep::WaitEncryption;
    restart_timer(link);
    send(link, with_key(kPairingRandom, link.pairing.srand));
}

void post_encrypted(const Connection& link, uint8_t sc_enable, uint16_t ediv, const std::array<uint8_t, 8>& rand,
                    const Key& ltk) {
    rsi_bt_event_encryption_enabled_t event{};
    fill_address(link.identity, event.dev_addr);
    event.enabled = 1;
    event.sc_enable = sc_enable;
    event.localediv = ediv;
    std::memcpy(event.localrand, rand.data(), rand.size());
    std::memcpy(event.localltk, ltk.data(), ltk.size());
    event.dev_addr_type = address_type(link.identity);
    post(EventKind::EncryptEnabled, event);
}

// Both sides have handed over their keys: the firmware hears of them, then of the encryption.
void finish_pairing(const Controller& c, Connection& link) {
    // Refers into link.pairing, which end_pairing resets, so that call has to stay last.
    Pairing& p = link.pairing;
    // Without bonding no keys changed hands, so the keys event is left out and only the encryption
    // is reported.
    if(p.initiator_keys != 0 || p.responder_keys != 0) {
        rsi_bt_event_le_security_keys_t keys{};
        fill_address(link.identity, keys.dev_addr);
        // The local IRK is reported only if it was handed to the phone; otherwise the field stays
        // zero.
        if(p.responder_keys & kIdKey) std::memcpy(keys.local_irk, c.local_irk.data(), 16);
        std::memcpy(keys.remote_irk, p.peer_irk.data(), 16);
        if(p.peer_identity) {
            keys.Identity_addr_type = address_type(*p.peer_identity);
            fill_address(*p.peer_identity, keys.Identity_addr);
        }
        keys.dev_addr_type = address_type(link.identity);
        post(EventKind::SecurityKeys, keys);
    }
    post_encrypted(link, 0, p.ediv, p.rand, p.ltk);
    end_pairing(link);
}

// Runs once the link is encrypted with the short-term key. Sends the keys pair_response agreed on,
// long-term key first and identity second, then waits for the phone's identity if that was agreed
// too.
void distribute_keys(const Controller& c, Connection& link) {
    Pairing& p = link.pairing;
    if(p.responder_keys & kEncKey) {
        p.ltk = shortened(random_key(), p.key_size);
        // Draws again until EDIV is not zero. encryption_request takes a zero EDIV with a zero
        // Rand as the mark of the short-term key, so a bonded key must not carry that pair.
        do {
            p.rand = random_bytes<8>();
            std::array<uint8_t, 2> ediv = random_bytes<2>();
            // The first byte is the low one, as on the air: 0x34 and 0x12 give 0x1234.
            p.ediv = static_cast<uint16_t>(ediv[0] | ediv[1] << 8);
        } while(p.ediv == 0);
        send(link, with_key(kEncryptionInformation, p.ltk));
        Bytes identification{kMasterIdentification, static_cast<uint8_t>(p.ediv), static_cast<uint8_t>(p.ediv >> 8)};
        identification.insert(identification.end(), p.rand.begin(), p.rand.end());
        send(link, std::move(identification));
    }
    if(p.responder_keys & kIdKey) {
        send(link, with_key(kIdentityInformation, c.local_irk));
        Bytes address{kIdentityAddressInformation, LE_PUBLIC_ADDRESS};
        address.insert(address.end(), public_address().begin(), public_address().end());
        send(link, std::move(address));
    }
    if(p.initiator_keys & kIdKey) {
        // The pairing stays open until the phone's identity address arrives. The timer is
        // restarted so a phone that never sends it runs into the time-out.
        p.step = PairingStep::WaitKeys;
        restart_timer(link);
        return;
    }
    finish_pairing(c, link);
}

void identity_address(const Controller& c, Connection& link, const Bytes& pdu) {
    // Eight bytes are the code, the address type and the six address bytes. Outside the key
    // exchange, or with another length, the message is ignored rather than failed.
    if(link.pairing.step != PairingStep::WaitKeys || pdu.size() != 8) return;
    DeviceAddress identity;
    identity.random = pdu[1] == LE_RANDOM_ADDRESS;
    std::copy(pdu.begin() + 2, pdu.end(), identity.bytes.begin());
    link.pairing.peer_identity = identity;
    // The address is the last thing awaited from the phone, so it completes the pairing. An IRK
    // sent after it would come too late to be stored.
    finish_pairing(c, link);
}

// LL_ENC_RSP and LL_START_ENC_REQ with the key the link uses.
void start_encryption(Connection& link, const Key& key) {
    std::array<uint8_t, 8> skd = random_bytes<8>();
    std::array<uint8_t, 4> iv = random_bytes<4>();
    link.encryption.ltk = key;
    link.encryption.session = session_key(key, link.encryption.skd_central, skd);
    link.encryption.step = EncryptionStep::WaitStartRsp;
    Bytes response{kEncRsp};
    response.insert(response.end(), skd.begin(), skd.end());
    response.insert(response.end(), iv.begin(), iv.end());
    queue_control(link, std::move(response));
    queue_control(link, {kStartEncReq});
}

void encryption_request(Connection& link, const Bytes& pdu) {
    Encryption& e = link.encryption;
    // A second request while one is under way is ignored, so it can't replace the values the first
    // is working with. On a link already encrypted, a new request starts the procedure again.
    if(e.step == EncryptionStep::WaitLtk || e.step == EncryptionStep::WaitStartRsp) return;
    // After the opcode come eight bytes of Rand, two of EDIV with the low byte first, and eight of
    // the central's key material.
    std::copy(pdu.begin() + 1, pdu.begin() + 9, e.rand.begin());
    e.ediv = static_cast<uint16_t>(pdu[9] | pdu[10] << 8);
    std::copy(pdu.begin() + 11, pdu.begin() + 19, e.skd_central.begin());
    // All three conditions are needed: a zero EDIV, a zero Rand and a pairing that has just
    // reached its short-term key. Otherwise the firmware is asked for a long-term key, even if
    // EDIV and Rand are zero, as no such pairing is waiting.
    e.with_stk = e.ediv == 0 && e.rand == std::array<uint8_t, 8>{} && link.pairing.step == PairingStep::WaitEncryption;
    if(e.with_stk) return start_encryption(link, link.pairing.stk);
    // Set before the event is posted. rsi_ble_ltk_req_reply accepts an answer only in this step.
    e.step = EncryptionStep::WaitLtk;
    rsi_bt_event_le_ltk_request_t request{};
    fill_address(link.identity, request.dev_addr);
    request.localediv = e.ediv;
    std::memcpy(request.localrand, e.rand.data(), e.rand.size());
    request.dev_addr_type = address_type(link.identity);
    post(EventKind::LtkRequest, request);
}

void start_response(const Controller& c, Connection& link, const Bytes& pdu) {
    Encryption& e = link.encryption;
    if(e.step != EncryptionStep::WaitStartRsp) return;
    std::array<uint8_t, 4> check = start_enc_check(e.session);
    // The check value depends on the session key, so a match shows the central derived the same
    // one. A mismatch means the keys differ, and end_link drops the link without sending a
    // terminate.
    if(!std::equal(check.begin(), check.end(), pdu.begin() + 1)) return end_link(link, kReasonMicFailure);
    e.step = EncryptionStep::On;
    queue_control(link, {kStartEncRsp, check[0], check[1], check[2], check[3]});
    // With the short-term key the firmware isn't told yet: keys are exchanged first, and
    // finish_pairing posts the encryption event. With a long-term key it is posted at once.
    if(e.with_stk) return distribute_keys(c, link);
    post_encrypted(link, e.sc_enable, e.ediv, e.rand, e.ltk);
}

// Just Works fits unless both sides could do better and either asks for MITM protection.
bool just_works(uint8_t phone_io, uint8_t phone_auth, uint8_t io, uint8_t mitm) {
    if((phone_auth & kMitm) == 0 && mitm == 0) return true;
    if(phone_io == kNoInputNoOutput || io == kNoInputNoOutput) return true;
    return phone_io <= kDisplayYesNo && io <= kDisplayYesNo;
}

sl_status_t pair_response(Connection& link, uint8_t io, uint8_t mitm) {
    Pairing& p = link.pairing;
    if(p.step != PairingStep::WaitResponse) return RSI_BLE_ERROR_COMMAND_DISALLOWED;
    if(io > 4) return RSI_BLE_ERROR_INVALID_PARAMETER;
    // Only Just Works is offered: a pairing that needs a passkey fails.
    if(!just_works(p.preq[1], p.preq[3], io, mitm)) {
        // The firmware's command still succeeds; the failed pairing reaches it as an event, and
        // the phone gets Pairing Failed.
        fail(link, kAuthenticationRequirements);
        return SL_STATUS_OK;
    }
    bool bonding = (p.preq[3] & 0x03) == kBonding;
    // This side offers the maximum of 16, so the phone's own maximum is the smaller of the two.
    // pairing_request has already limited it to 7 to 16.
    p.key_size = p.preq[4];
    // Only what the phone offered and this side handles is agreed. Masks of 0x07 both ways give
    // 0x02 from the phone, its identity, and 0x03 from here, long-term key and identity. Without
    // bonding both are zero.
    p.initiator_keys = bonding ? static_cast<uint8_t>(p.preq[5] & kIdKey) : 0;
    p.responder_keys = bonding ? static_cast<uint8_t>(p.preq[6] & (kEncKey | kIdKey)) : 0;
    // Stored exactly as it is sent below, since confirm_value covers it; a byte that differed
    // would make the phone's check fail.
    p.pres = {kPairingResponse, io, 0, static_cast<uint8_t>(kBonding | (mitm ? kMitm : 0)), kMaxKeySize,
              p.initiator_keys, p.responder_keys};
    p.srand = random_key();
    p.step = PairingStep::WaitConfirm;
    restart_timer(link);
    send(link, Bytes(p.pres.begin(), p.pres.end()));
    return SL_STATUS_OK;
}

}  // namespace

// Dispatches on the message code and checks the length where the handler doesn't. Confirm and
// random values of the wrong length end the pairing, while key messages of the wrong length are
// ignored.
void smp_received(Controller& c, Connection& link, const std::vector<uint8_t>& pdu) {
    if(pdu.empty() || link.pairing.step == PairingStep::Failed) return;
    // One code byte and a 16-byte key or random value.
    static constexpr size_t kKeyMessage = 17;
    switch(pdu[0]) {
    case kPairingRequest:
        return pairing_request(link, pdu);
    case kPairingConfirm:
        return pdu.size() == kKeyMessage ? pairing_confirm(link, pdu) : fail(link, kInvalidParameters);
    case kPairingRandom:
        return pdu.size() == kKeyMessage ? pairing_random(link, pdu) : fail(link, kInvalidParameters);
    case kPairingFailed:
        // A failure with no pairing under way concerns nothing here, so the firmware isn't told.
        if(link.pairing.step == PairingStep::None) return;
        post_failed(link, pdu.size() >= 2 ? pdu[1] : uint8_t{kUnspecified});
        end_pairing(link);
        return;
    case kIdentityInformation:
        // Only stored; the pairing finishes with the identity address that follows.
        if(link.pairing.step == PairingStep::WaitKeys && pdu.size() == kKeyMessage) link.pairing.peer_irk = key_at(pdu, 1);
        return;
    case kIdentityAddressInformation:
        return identity_address(c, link, pdu);
    // The phone is asked for its identity alone, so other keys it sends are ignored without
    // failing the pairing.
    case kEncryptionInformation:
    case kMasterIdentification:
    case kSigningInformation:
    case kSecurityRequest:
        return;
    default:
        return fail(link, kCommandNotSupported);
    }
}

// link_control passes on only LL_ENC_REQ and LL_START_ENC_RSP, and has already checked their
// lengths, so whatever is not the first is the second.
void encryption_control(Controller& c, Connection& link, const std::vector<uint8_t>& pdu) {
    if(pdu[0] == kLlEncReq) return encryption_request(link, pdu);
    start_response(c, link, pdu);
}

}  // namespace sim::np::ble

namespace ble = sim::np::ble;

extern "C" {

sl_status_t rsi_ble_smp_pair_response(const uint8_t* dev_addr, uint8_t io_capability, uint8_t mitm_req) {
    return ble::call("rsi_ble_smp_pair_response", [&](ble::Controller& c) -> sl_status_t {
        ble::Connection* link = ble::connection_with(c, dev_addr);
        if(link == nullptr) return RSI_BLE_ERROR_UNKNOWN_CONNECTION;
        return ble::pair_response(*link, io_capability, mitm_req);
    });
}

sl_status_t rsi_ble_ltk_req_reply(const uint8_t* dev_addr, uint8_t reply_type, const uint8_t* ltk) {
    return ble::call("rsi_ble_ltk_req_reply", [&](ble::Controller& c) -> sl_status_t {
        ble::Connection* link = ble::connection_with(c, dev_addr);
        if(link == nullptr) return RSI_BLE_ERROR_UNKNOWN_CONNECTION;
        // An answer counts only while a request waits, so a late or repeated one can't restart
        // encryption.
        if(link->encryption.step != ble::EncryptionStep::WaitLtk) return RSI_BLE_ERROR_COMMAND_DISALLOWED;
        // Bit 0 says whether a key is given. Without it the central gets a reject naming
        // LL_ENC_REQ and the link stays up, so it can ask again or pair anew.
        if((reply_type & 0x01) == 0) {
            link->encryption.step = ble::EncryptionStep::Off;
            ble::queue_control(*link, {ble::kRejectExtInd, ble::kEncReq, ble::kErrorPinOrKeyMissing});
            return SL_STATUS_OK;
        }
        // Checked only when a key is promised. The step isn't changed, so the firmware can still
        // answer the same request.
        if(ltk == nullptr) return SL_STATUS_NULL_POINTER;
        // Bit 7 is kept for the encryption event start_response posts later: 0x81 gives a key with
        // sc_enable 1, 0x01 one with sc_enable 0.
        link->encryption.sc_enable = static_cast<uint8_t>((reply_type >> 7) & 0x01);
        ble::Key key{};
        std::memcpy(key.data(), ltk, key.size());
        ble::start_encryption(*link, key);
        return SL_STATUS_OK;
    });
}

}  // extern "C"
