// Pairing as the phone runs it, the initiator: LE legacy pairing with Just
// Works (the temporary key zero), encryption with the short-term key, then
// key distribution: the phone keeps the device's LTK, EDIV, Rand, IRK and
// identity address, and hands over its own IRK and identity address.
#include <algorithm>
#include <cstdio>

#include "phone.h"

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

constexpr uint8_t kBonding = 0x01;
constexpr uint8_t kBondingFlags = 0x03;
constexpr uint8_t kMitm = 0x04;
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

std::string smp_text(uint8_t reason) {
    char text[16];
    std::snprintf(text, sizeof text, "error smp 0x%02x", reason);
    return text;
}

bool shows(IoCapability io) {
    return io == IoCapability::DisplayOnly || io == IoCapability::DisplayYesNo;
}

// Legacy pairing's association model: Just Works unless someone asked for
// protection against a man in the middle and both sides could enter or
// show a passkey (with at least one keyboard).
bool just_works(IoCapability phone, uint8_t device, bool mitm) {
    auto other = static_cast<IoCapability>(device);
    if(!mitm || phone == IoCapability::None || other == IoCapability::None) return true;
    return shows(phone) && shows(other);
}

Block key_of(const std::vector<uint8_t>& pdu) {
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

std::string Phone::pair() {
    const auto deadline = Clock::now() + settings_.patience;
    {
        Lock lock(lock_);
        if(!connected_) return "error not-connected";
        if(pairing_) return "error pairing already";
        if(link_.encrypted) return "error encrypted already";
        pairing_ = true;
        link_.smp_inbox.clear();
    }
    std::string answer = pairing(deadline);
    Lock lock(lock_);
    pairing_ = false;
    link_.smp_inbox.clear();
    return answer;
}

std::string Phone::pairing(Clock::time_point deadline) {
    const Bytes7 preq = {smp::kPairingRequest, static_cast<uint8_t>(settings_.io), 0x00, smp::kBonding,
                         smp::kMaxKeySize, smp::kIdKey, smp::kEncKey | smp::kIdKey};
    {
        Lock lock(lock_);
        send_l2cap(np::ble::kSmpChannel, std::vector<uint8_t>(preq.begin(), preq.end()));
    }
    flush();
    std::vector<uint8_t> response;
    if(std::string failed = expect(deadline, smp::kPairingResponse, preq.size(), response); !failed.empty()) return failed;
    Bytes7 pres;
    std::copy(response.begin(), response.end(), pres.begin());
    if(std::string failed = legacy_just_works(deadline, preq, pres); !failed.empty()) return failed;
    bool bonding = (preq[3] & pres[3] & smp::kBondingFlags) == smp::kBonding && (preq[6] & pres[6] & smp::kEncKey) != 0;
    std::string failed = key_distribution(deadline, preq[6] & pres[6], preq[5] & pres[5], bonding);
    if(!failed.empty()) return failed;
    return bonding ? "ok bonded" : "error not-bonded";
}

std::optional<std::vector<uint8_t>> Phone::next_smp(Clock::time_point deadline, std::string& error) {
    Lock lock(lock_);
    if(!wait(lock, deadline, [this] { return !link_.smp_inbox.empty(); })) {
        error = "timeout";
        return std::nullopt;
    }
    if(!connected_) {
        error = connection_failure();
        return std::nullopt;
    }
    std::vector<uint8_t> pdu = std::move(link_.smp_inbox.front());
    link_.smp_inbox.pop_front();
    return pdu;
}

std::string Phone::expect(Clock::time_point deadline, uint8_t code, size_t size, std::vector<uint8_t>& pdu) {
    std::string error;
    std::optional<std::vector<uint8_t>> next = next_smp(deadline, error);
    if(!next) return "error " + error;
    constexpr size_t kFailedSize = 2;
    if((*next)[0] == smp::kPairingFailed && next->size() == kFailedSize) return smp_text((*next)[1]);
    if((*next)[0] != code || next->size() != size) return smp_failed(smp::kUnspecifiedReason);
    pdu = std::move(*next);
    return "";
}

std::string Phone::legacy_just_works(Clock::time_point deadline, const Bytes7& preq, const Bytes7& pres) {
    bool mitm = ((preq[3] | pres[3]) & smp::kMitm) != 0;
    if(!just_works(settings_.io, pres[1], mitm)) return smp_failed(smp::kPasskeyEntryFailed);
    uint8_t key_size = std::min(preq[4], pres[4]);
    if(key_size < smp::kMinKeySize) return smp_failed(smp::kEncryptionKeySize);
    const Block tk{};
    Block mrand;
    random_bytes(mrand);
    np::ble::DeviceAddress responder;
    {
        Lock lock(lock_);
        responder = link_.peer;
        send_l2cap(np::ble::kSmpChannel, key_pdu(smp::kPairingConfirm, c1(tk, mrand, preq, pres, settings_.address, responder)));
    }
    flush();
    std::vector<uint8_t> confirm, random;
    if(std::string failed = expect(deadline, smp::kPairingConfirm, kKeyPdu, confirm); !failed.empty()) return failed;
    {
        Lock lock(lock_);
        send_l2cap(np::ble::kSmpChannel, key_pdu(smp::kPairingRandom, mrand));
    }
    flush();
    if(std::string failed = expect(deadline, smp::kPairingRandom, kKeyPdu, random); !failed.empty()) return failed;
    Block srand = key_of(random);
    if(c1(tk, srand, preq, pres, settings_.address, responder) != key_of(confirm)) {
        return smp_failed(smp::kConfirmValueFailed);
    }
    Block stk = s1(tk, srand, mrand);
    std::fill(stk.begin() + key_size, stk.end(), 0);  // a shorter key keeps its least significant bytes
    Lock lock(lock_);
    if(!connected_) return "error " + connection_failure();
    start_encryption(stk, 0, std::array<uint8_t, 8>{});
    lock.unlock();
    flush();
    lock.lock();
    std::string failed = await_encryption(lock, deadline);
    return failed.empty() ? "" : "error " + failed;
}

// The responder's keys come first, in the Core's order, then the phone's.
std::string Phone::key_distribution(Clock::time_point deadline, uint8_t responder_keys, uint8_t initiator_keys,
                                    bool bonding) {
    struct Expected {
        uint8_t code;
        size_t size;
    };
    std::vector<Expected> expected;
    if(responder_keys & smp::kEncKey) expected.insert(expected.end(), {{smp::kEncryptionInformation, kKeyPdu}, {smp::kCentralIdentification, 11}});
    if(responder_keys & smp::kIdKey) expected.insert(expected.end(), {{smp::kIdentityInformation, kKeyPdu}, {smp::kIdentityAddressInformation, 8}});
    if(responder_keys & smp::kSignKey) expected.push_back({smp::kSigningInformation, kKeyPdu});
    Bond bond;
    for(const Expected& next : expected) {
        std::vector<uint8_t> pdu;
        if(std::string failed = expect(deadline, next.code, next.size, pdu); !failed.empty()) return failed;
        if(next.code == smp::kEncryptionInformation) bond.ltk = key_of(pdu);
        if(next.code == smp::kCentralIdentification) {
            bond.ediv = le16(&pdu[1]);
            std::copy(pdu.begin() + 3, pdu.end(), bond.rand.begin());
        }
        if(next.code == smp::kIdentityInformation && key_of(pdu) != Block{}) bond.irk = key_of(pdu);
        if(next.code == smp::kIdentityAddressInformation) {
            np::ble::DeviceAddress identity;
            identity.random = pdu[1] != 0;
            std::copy(pdu.begin() + 2, pdu.end(), identity.bytes.begin());
            bond.identity = identity;
        }
    }
    Lock lock(lock_);
    if(!connected_) return "error " + connection_failure();
    if(initiator_keys & smp::kIdKey) {
        send_l2cap(np::ble::kSmpChannel, key_pdu(smp::kIdentityInformation, own_irk_));
        std::vector<uint8_t> address{smp::kIdentityAddressInformation, settings_.address.random ? uint8_t(1) : uint8_t(0)};
        address.insert(address.end(), settings_.address.bytes.begin(), settings_.address.bytes.end());
        send_l2cap(np::ble::kSmpChannel, address);
    }
    if(bonding) {
        bond.seen = link_.peer;
        bond_ = bond;
        event("bonded");
    }
    lock.unlock();
    flush();
    return "";
}

std::string Phone::smp_failed(uint8_t reason) {
    {
        Lock lock(lock_);
        send_l2cap(np::ble::kSmpChannel, {smp::kPairingFailed, reason});
    }
    flush();
    return smp_text(reason);
}

}  // namespace sim::world
