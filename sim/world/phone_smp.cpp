// Pairing as the phone runs it, the initiator: LE legacy pairing with Just
// Works (the temporary key zero), encryption with the short-term key, then
// key distribution: the phone keeps the device's LTK, EDIV, Rand, IRK and
// identity address, and hands over its own IRK and identity address. Each
// step answers the device's last message from inside the controller's call,
// so that a pairing keeps the pace of the link, whatever the verb's thread
// does meanwhile.
#include <algorithm>

#include "phone.h"
#include "phone_text.h"

namespace sim::world {

namespace {

using namespace phone;

namespace smp {
constexpr uint8_t kPairingRequest = 0x01;
constexpr uint8_t kPairingResponse = 0x02;
constexpr uint8_t kPairingConfirm = 0x03;
constexpr uint8_t kPairingRandom = 0x04;
constexpr uint8_t kPairingFailed = 0x05;
constexpr uint8_t kEncryptionInformation = 0x06;
constexpr uint8_t kCentralIdentification = 0x07;
constexpr uint8_t kIdentityInformation = 0x08;
constexpr uint8_t kIdentityAddressInformation = 0x09;
constexpr uint8_t kSigningInformation = 0x0A;

// Bits of the authentication byte, at index 3 of both the pairing request and the response.
constexpr uint8_t kBonding = 0x01;
constexpr uint8_t kBondingFlags = 0x03;
constexpr uint8_t kMitm = 0x04;
// Key distribution bits: index 5 of the request and response lists the initiator's keys, index 6
// the responder's.
constexpr uint8_t kEncKey = 0x01;
constexpr uint8_t kIdKey = 0x02;
constexpr uint8_t kSignKey = 0x04;
constexpr uint8_t kMaxKeySize = 16;
constexpr uint8_t kMinKeySize = 7;

constexpr uint8_t kPasskeyEntryFailed = 0x01;
constexpr uint8_t kConfirmValueFailed = 0x04;
constexpr uint8_t kEncryptionKeySize = 0x06;
constexpr uint8_t kUnspecifiedReason = 0x08;
}  // namespace smp

constexpr size_t kKeyPdu = 17;  // code and a 128-bit value
// Code, two bytes of EDIV and eight of Rand.
constexpr size_t kCentralIdentificationSize = 11;
// Code, address type and six address bytes.
constexpr size_t kIdentityAddressSize = 8;

std::string smp_text(uint8_t reason) {
    return "error smp " + byte_hex(reason);
}

// True for a side that can display a passkey but has no keyboard to type one.
bool shows(IoCapability io) {
    return io == IoCapability::DisplayOnly || io == IoCapability::DisplayYesNo;
}

// Legacy pairing's association model: Just Works unless someone asked for
// protection against a man in the middle and both sides could enter or
// show a passkey (with at least one keyboard).
bool just_works(IoCapability phone, uint8_t device, bool mitm) {
    auto other = static_cast<IoCapability>(device);
    if(!mitm || phone == IoCapability::None || other == IoCapability::None) return true;
    // Two displays leave nobody to type, so Just Works remains even with protection asked for. A
    // display facing a keyboard gives false, and pairing_response then refuses.
    return shows(phone) && shows(other);
}

// Needs at least 17 bytes; smp_received checks the size before any message gets here. The byte
// order stays as received.
Block key_of(std::span<const uint8_t> pdu) {
    Block key;
    std::copy(pdu.begin() + 1, pdu.begin() + 1 + key.size(), key.begin());
    return key;
}

std::vector<uint8_t> key_pdu(uint8_t code, const Block& key) {
    std::vector<uint8_t> pdu{code};
    pdu.insert(pdu.end(), key.begin(), key.end());
    return pdu;
}

}  // namespace

// Sends the request and then only waits: smp_received and the functions it calls run the later
// steps and leave their result in outcome. The deadline is set before locking, so time spent
// waiting for the lock counts against the patience.
std::string Phone::pair() {
    const auto deadline = Clock::now() + settings_.patience;
    Lock lock(lock_);
    if(!connected_) return "error not-connected";
    if(link_.pairing) return "error pairing already";
    if(link_.encrypted) return "error encrypted already";
    Pairing& pairing = link_.pairing.emplace(Pairing{});
    // Code, IO capability, no out-of-band data, bonding, key size, then the keys each side is to
    // hand over. The bytes are kept because the confirm values are computed over them.
    pairing.preq = {smp::kPairingRequest, static_cast<uint8_t>(settings_.io), 0x00, smp::kBonding, smp::kMaxKeySize,
                    smp::kIdKey,          smp::kEncKey | smp::kIdKey};
    send_l2cap(np::ble::kSmpChannel, std::vector<uint8_t>(pairing.preq.begin(), pairing.preq.end()));
    // flush runs without the lock, as in ll_control.
    lock.unlock();
    flush();
    lock.lock();
    if(!wait(lock, deadline, [this] { return link_.pairing && link_.pairing->outcome; })) {
        // Removing the pairing makes smp_received ignore messages that come too late, and lets a
        // later call start afresh.
        link_.pairing.reset();
        return "error timeout";
    }
    // Tested before the outcome is dereferenced, because a lost link can end the wait without one.
    // A recorded encryption failure is the closer cause, so it is reported first.
    if(!connected_) {
        return link_.encryption_failure ? "error encryption " + phone::byte_hex(*link_.encryption_failure)
                                        : "error " + connection_failure();
    }
    // Copied out first, since the reset destroys the text.
    std::string outcome = *link_.pairing->outcome;
    link_.pairing.reset();
    return outcome;
}

// Takes one message according to the stage; pdu must not be empty. A message with the wrong code
// or size breaks out of the switch and fails the pairing. Once an outcome is set, further messages
// are ignored until pair clears it.
void Phone::smp_received(std::span<const uint8_t> pdu) {
    if(!link_.pairing || link_.pairing->outcome) return;
    Pairing& pairing = *link_.pairing;
    constexpr size_t kFailedSize = 2;
    // The device may give up at any stage; its reason becomes the outcome and no failure message
    // goes back.
    if(pdu[0] == smp::kPairingFailed && pdu.size() == kFailedSize) return finish_pairing(smp_text(pdu[1]));
    switch(pairing.stage) {
    case Pairing::Stage::AwaitResponse:
        if(pdu[0] != smp::kPairingResponse || pdu.size() != pairing.pres.size()) break;
        return pairing_response(pdu);
    case Pairing::Stage::AwaitConfirm:
        if(pdu[0] != smp::kPairingConfirm || pdu.size() != kKeyPdu) break;
        pairing.sconfirm = key_of(pdu);
        pairing.stage = Pairing::Stage::AwaitRandom;
        // The phone reveals its random value only once it holds the device's confirm value, so the
        // device is already committed to its own.
        return send_l2cap(np::ble::kSmpChannel, key_pdu(smp::kPairingRandom, pairing.mrand));
    case Pairing::Stage::AwaitRandom:
        if(pdu[0] != smp::kPairingRandom || pdu.size() != kKeyPdu) break;
        return pairing_random(key_of(pdu));
    case Pairing::Stage::AwaitKeys:
        // Keys must come in the order pairing_response queued them, each with its exact size;
        // key_received relies on that for its offsets.
        if(pairing.keys.empty() || pdu[0] != pairing.keys.front().code || pdu.size() != pairing.keys.front().size)
            break;
        return key_received(pdu);
    // No pairing message is due while the link layer starts encryption, so one arriving now fails
    // the pairing.
    case Pairing::Stage::AwaitEncryption:
        break;
    }
    smp_failed(smp::kUnspecifiedReason);
}

// Settles association model, key size and keys to expect from the two feature messages, then sends
// the phone's confirm value.
void Phone::pairing_response(std::span<const uint8_t> pdu) {
    Pairing& pairing = *link_.pairing;
    std::copy(pdu.begin(), pdu.end(), pairing.pres.begin());
    const Bytes7& preq = pairing.preq;
    const Bytes7& pres = pairing.pres;
    bool mitm = ((preq[3] | pres[3]) & smp::kMitm) != 0;
    if(!just_works(settings_.io, pres[1], mitm)) return smp_failed(smp::kPasskeyEntryFailed);
    // The smaller maximum counts: 16 against 10 gives 10, while 16 against 6 gives 6, which is
    // below the minimum and refused.
    pairing.key_size = std::min(preq[4], pres[4]);
    if(pairing.key_size < smp::kMinKeySize) return smp_failed(smp::kEncryptionKeySize);
    pairing.bonding = (preq[3] & pres[3] & smp::kBondingFlags) == smp::kBonding;
    // Only keys both sides named will come. The queue built from them is the order in which
    // smp_received demands them.
    uint8_t responder_keys = preq[6] & pres[6];
    if(responder_keys & smp::kEncKey) {
        pairing.keys.push_back({smp::kEncryptionInformation, kKeyPdu});
        pairing.keys.push_back({smp::kCentralIdentification, kCentralIdentificationSize});
    }
    if(responder_keys & smp::kIdKey) {
        pairing.keys.push_back({smp::kIdentityInformation, kKeyPdu});
        pairing.keys.push_back({smp::kIdentityAddressInformation, kIdentityAddressSize});
    }
    if(responder_keys & smp::kSignKey) pairing.keys.push_back({smp::kSigningInformation, kKeyPdu});
    // A bond needs the device's long-term key. If the device offers 0x02 the common keys are 0x03
    // & 0x02 = 0x02, identity only, so the pairing ends as not bonded.
    pairing.bonding = pairing.bonding && (responder_keys & smp::kEncKey) != 0;
    random_bytes(pairing.mrand);
    pairing.stage = Pairing::Stage::AwaitConfirm;
    send_l2cap(np::ble::kSmpChannel,
               key_pdu(smp::kPairingConfirm, c1(Block{}, pairing.mrand, preq, pres, link_.own, link_.peer)));
}

void Phone::pairing_random(const Block& srand) {
    Pairing& pairing = *link_.pairing;
    // Recomputes the confirm value from the random value just revealed; a difference means it is
    // not the one the device committed to.
    if(c1(Block{}, srand, pairing.preq, pairing.pres, link_.own, link_.peer) != pairing.sconfirm) {
        return smp_failed(smp::kConfirmValueFailed);
    }
    Block stk = s1(Block{}, srand, pairing.mrand);
    // With a key size of 7, bytes 7 to 15 become zero.
    std::fill(stk.begin() + pairing.key_size, stk.end(), 0);  // a shorter key keeps its least significant bytes
    // Set before encryption starts, because pairing_encrypted ignores a result that arrives in any
    // other stage.
    pairing.stage = Pairing::Stage::AwaitEncryption;
    // EDIV and Rand are zero for a short-term key, as they only serve to look up a stored
    // long-term key.
    start_encryption(stk, 0, std::array<uint8_t, 8>{});
}

// From end_encryption: the link is encrypted with the short-term key, or not.
void Phone::pairing_encrypted(std::optional<uint8_t> failure) {
    if(!link_.pairing || link_.pairing->stage != Pairing::Stage::AwaitEncryption) return;
    if(failure) return finish_pairing("error encryption " + phone::byte_hex(*failure));
    link_.pairing->stage = Pairing::Stage::AwaitKeys;
    // With no key expected no message would arrive to move the pairing on, so it goes on from
    // here.
    if(link_.pairing->keys.empty()) keys_received();
}

void Phone::key_received(std::span<const uint8_t> pdu) {
    Pairing& pairing = *link_.pairing;
    Bond& bond = pairing.bond;
    switch(pdu[0]) {
    case smp::kEncryptionInformation:
        bond.ltk = key_of(pdu);
        break;
    case smp::kCentralIdentification:
        // EDIV takes bytes 1 and 2, Rand bytes 3 to 10; the size of 11 was checked on arrival.
        bond.ediv = le16(&pdu[1]);
        std::copy(pdu.begin() + 3, pdu.end(), bond.rand.begin());
        break;
    case smp::kIdentityInformation:
        if(key_of(pdu) != Block{}) bond.irk = key_of(pdu);
        break;
    case smp::kIdentityAddressInformation: {
        np::ble::DeviceAddress identity;
        identity.random = pdu[1] != 0;
        std::copy(pdu.begin() + 2, pdu.end(), identity.bytes.begin());
        bond.identity = identity;
        break;
    }
    default:
        break;  // a signature key: the phone signs nothing
    }
    // Removed only once stored; when the last one goes, the phone's turn begins.
    pairing.keys.pop_front();
    if(pairing.keys.empty()) keys_received();
}

// The responder's keys are in: the phone hands over its own.
void Phone::keys_received() {
    Pairing& pairing = *link_.pairing;
    if((pairing.preq[5] & pairing.pres[5] & smp::kIdKey) != 0) {
        send_l2cap(np::ble::kSmpChannel, key_pdu(smp::kIdentityInformation, own_irk_));
        std::vector<uint8_t> address{smp::kIdentityAddressInformation,
                                     settings_.address.random ? uint8_t(1) : uint8_t(0)};
        address.insert(address.end(), settings_.address.bytes.begin(), settings_.address.bytes.end());
        send_l2cap(np::ble::kSmpChannel, address);
    }
    if(!pairing.bonding) return finish_pairing("error not-bonded");
    // The address used on this connection is kept beside the identity address, which may differ
    // from it.
    pairing.bond.seen = link_.peer;
    // The bond is copied out of link_ because pair discards the pairing; it replaces any earlier
    // bond.
    bond_ = pairing.bond;
    event("bonded");
    finish_pairing("ok bonded");
}

void Phone::smp_failed(uint8_t reason) {
    send_l2cap(np::ble::kSmpChannel, {smp::kPairingFailed, reason});
    finish_pairing(smp_text(reason));
}

// Leaves the pairing in place for pair to read and remove; references to it held by callers
// therefore stay valid here.
void Phone::finish_pairing(const std::string& outcome) {
    link_.pairing->outcome = outcome;
    changed_.notify_all();
}

}  // namespace sim::world
