// AES-128 through OpenSSL, with the Core's byte orders around it.
#include "ble_crypto.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

namespace sim::np::ble {

namespace {

// Every function here comes down to one AES-128 block encryption. e() reverses key, plaintext and
// result around aes(), so c1, s1, ah and session_key only lay out their input block, lowest octet
// first, and call it. make_rpa and resolves share ah(), which is why an address made with a key
// resolves with that key.
Key reversed(const Key& value) {
    Key out;
    std::reverse_copy(value.begin(), value.end(), out.begin());
    return out;
}

Key aes(const Key& key_msb_first, const Key& block) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    Key out{};
    int length = 0;
    EVP_EncryptInit_ex(context.get(), EVP_aes_128_ecb(), nullptr, key_msb_first.data(), nullptr);
    // One full block goes in, so with padding off EVP_EncryptUpdate gives exactly one block and no
    // final call is needed.
    EVP_CIPHER_CTX_set_padding(context.get(), 0);
    EVP_EncryptUpdate(context.get(), out.data(), &length, block.data(), static_cast<int>(block.size()));
    return out;
}

Key exclusive_or(Key a, const Key& b) {
    for(size_t i = 0; i < a.size(); i++) a[i] ^= b[i];
    return a;
}

}  // namespace

Key e(const Key& key, const Key& plaintext) {
    return reversed(aes(reversed(key), reversed(plaintext)));
}

Key c1(const Key& k, const Key& r, std::span<const uint8_t, 7> preq, std::span<const uint8_t, 7> pres,
       const DeviceAddress& initiator, const DeviceAddress& responder) {
    // p1 = pres || preq || rat' || iat', p2 = padding || ia || ra, least significant octet first here.
    Key p1{};
    // The two flags take octets 0 and 1, preq 2 to 8 and pres 9 to 15, which fills the block.
    p1[0] = initiator.random ? 1 : 0;
    p1[1] = responder.random ? 1 : 0;
    std::copy(preq.begin(), preq.end(), p1.begin() + 2);
    std::copy(pres.begin(), pres.end(), p1.begin() + 9);
    Key p2{};
    // Responder in octets 0 to 5, initiator in 6 to 11; the last four stay zero as the padding.
    std::copy(responder.bytes.begin(), responder.bytes.end(), p2.begin());
    std::copy(initiator.bytes.begin(), initiator.bytes.end(), p2.begin() + 6);
    return e(k, exclusive_or(e(k, exclusive_or(r, p1)), p2));
}

Key s1(const Key& k, const Key& r1, const Key& r2) {
    // r' = r1' || r2': the low halves, r1's in the most significant one.
    Key r{};
    std::copy(r2.begin(), r2.begin() + 8, r.begin());
    std::copy(r1.begin(), r1.begin() + 8, r.begin() + 8);
    return e(k, r);
}

std::array<uint8_t, 3> ah(const Key& irk, std::array<uint8_t, 3> prand) {
    Key r{};
    std::copy(prand.begin(), prand.end(), r.begin());
    Key hash = e(irk, r);
    return {hash[0], hash[1], hash[2]};
}

DeviceAddress make_rpa(const Key& irk, std::array<uint8_t, 3> prand) {
    // Must come before ah(), because resolves() hashes the address with these bits in place. A top
    // octet of 0xFF becomes 0x7F, and 0x00 becomes 0x40.
    prand[2] = static_cast<uint8_t>((prand[2] & 0x3F) | 0x40);
    std::array<uint8_t, 3> hash = ah(irk, prand);
    DeviceAddress address;
    address.random = true;
    std::copy(hash.begin(), hash.end(), address.bytes.begin());
    std::copy(prand.begin(), prand.end(), address.bytes.begin() + 3);
    return address;
}

bool is_rpa(const DeviceAddress& address) {
    return address.random && (address.bytes[5] & 0xC0) == 0x40;
}

bool resolves(const Key& irk, const DeviceAddress& address) {
    if(!is_rpa(address)) return false;
    std::array<uint8_t, 3> hash = ah(irk, {address.bytes[3], address.bytes[4], address.bytes[5]});
    return std::equal(hash.begin(), hash.end(), address.bytes.begin());
}

Key session_key(const Key& ltk, std::span<const uint8_t, 8> skd_central, std::span<const uint8_t, 8> skd_peripheral) {
    Key skd{};
    std::copy(skd_central.begin(), skd_central.end(), skd.begin());
    std::copy(skd_peripheral.begin(), skd_peripheral.end(), skd.begin() + 8);
    return e(ltk, skd);
}

std::array<uint8_t, 4> start_enc_check(const Key& session) {
    // Calls aes() rather than e(), whose reversed result would put the last four AES octets first.
    Key block = aes(reversed(session), Key{});
    return {block[0], block[1], block[2], block[3]};
}

}  // namespace sim::np::ble
