/*
 * Derives the pairing, address and session values from one primitive, e(), which runs a single
 * AES-128 block through OpenSSL. The other functions lay out 16-byte blocks with index 0 least
 * significant, so what a formula writes leftmost goes to the highest index, and e() alone turns
 * key, input and output round. private_address() and resolves() share one address layout and have
 * to change together. No state is kept between calls.
 */
#include "phone_crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <memory>

namespace sim::world::phone {

namespace {

Block reversed(const Block& block) {
    Block out;
    std::reverse_copy(block.begin(), block.end(), out.begin());
    return out;
}

Block exclusive_or(Block a, const Block& b) {
    for(size_t i = 0; i < a.size(); i++) a[i] ^= b[i];
    return a;
}

}  // namespace

Block e(const Block& key, const Block& plaintext) {
    Block msb_key = reversed(key);
    Block msb_in = reversed(plaintext);
    Block msb_out{};
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int length = 0;
    EVP_EncryptInit_ex(context.get(), EVP_aes_128_ecb(), nullptr, msb_key.data(), nullptr);
    // The input is exactly one block, so with padding off the update yields all 16 bytes and no
    // final call is needed.
    EVP_CIPHER_CTX_set_padding(context.get(), 0);
    EVP_EncryptUpdate(context.get(), msb_out.data(), &length, msb_in.data(), static_cast<int>(msb_in.size()));
    return reversed(msb_out);
}

// p1 = pres || preq || rat || iat and p2 = padding || ia || ra, most significant first.
Block c1(const Block& k, const Block& r, const Bytes7& preq, const Bytes7& pres, const np::ble::DeviceAddress& ia,
         const np::ble::DeviceAddress& ra) {
    Block p1{};
    p1[0] = ia.random ? 1 : 0;
    p1[1] = ra.random ? 1 : 0;
    // After the two address type bytes, preq takes bytes 2 to 8 and pres bytes 9 to 15, which
    // fills the block: 1 + 1 + 7 + 7 = 16.
    std::copy(preq.begin(), preq.end(), p1.begin() + 2);
    std::copy(pres.begin(), pres.end(), p1.begin() + 9);
    // ra takes bytes 0 to 5 and ia bytes 6 to 11; the four zero bytes left on top are the padding.
    Block p2{};
    std::copy(ra.bytes.begin(), ra.bytes.end(), p2.begin());
    std::copy(ia.bytes.begin(), ia.bytes.end(), p2.begin() + 6);
    return e(k, exclusive_or(e(k, exclusive_or(r, p1)), p2));
}

// r' = r1' || r2', the least significant halves of both, r1's the most significant.
Block s1(const Block& k, const Block& r1, const Block& r2) {
    Block r{};
    std::copy(r2.begin(), r2.begin() + 8, r.begin());
    std::copy(r1.begin(), r1.begin() + 8, r.begin() + 8);
    return e(k, r);
}

std::array<uint8_t, 3> ah(const Block& irk, std::span<const uint8_t, 3> prand) {
    Block r{};
    // prand sits in the three least significant bytes; the 13 above must stay zero.
    std::copy(prand.begin(), prand.end(), r.begin());
    Block out = e(irk, r);
    return {out[0], out[1], out[2]};
}

// hash in the least significant three bytes, prand (top bits 01) above it.
np::ble::DeviceAddress private_address(const Block& irk) {
    np::ble::DeviceAddress address;
    address.random = true;
    std::array<uint8_t, 3> prand;
    random_bytes(prand);
    // Clears the top two bits and sets them to 01, so 0xFF becomes 0x7F and 0x00 becomes 0x40.
    // This has to come before the hash, which covers these bits.
    prand[2] = static_cast<uint8_t>((prand[2] & 0x3F) | 0x40);
    std::array<uint8_t, 3> hash = ah(irk, prand);
    std::copy(hash.begin(), hash.end(), address.bytes.begin());
    std::copy(prand.begin(), prand.end(), address.bytes.begin() + 3);
    return address;
}

bool resolves(const Block& irk, const np::ble::DeviceAddress& address) {
    constexpr uint8_t kTopBits = 0xC0;
    constexpr uint8_t kResolvable = 0x40;
    // Byte 5 is where private_address() puts prand[2]. An address of another kind is turned away
    // before any AES is run.
    if(!address.random || (address.bytes[5] & kTopBits) != kResolvable) return false;
    std::span<const uint8_t, 3> prand(address.bytes.data() + 3, 3);
    std::array<uint8_t, 3> hash = ah(irk, prand);
    return std::equal(hash.begin(), hash.end(), address.bytes.begin());
}

Block session_key(const Block& ltk, std::span<const uint8_t, 8> skd_central,
                  std::span<const uint8_t, 8> skd_peripheral) {
    Block skd{};
    std::copy(skd_central.begin(), skd_central.end(), skd.begin());
    std::copy(skd_peripheral.begin(), skd_peripheral.end(), skd.begin() + 8);
    return e(ltk, skd);
}

// The first four bytes as AES puts them out: the most significant ones.
std::array<uint8_t, 4> start_enc_check(const Block& sk) {
    Block out = e(sk, Block{});
    // Index 15 is the most significant byte, so counting down from it undoes the reversal at the
    // end of e().
    return {out[15], out[14], out[13], out[12]};
}

void random_bytes(std::span<uint8_t> out) {
    RAND_bytes(out.data(), static_cast<int>(out.size()));
}

}  // namespace sim::world::phone
