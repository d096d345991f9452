// Key wrapping under the chip's own 256-bit key, made from the host's
// entropy the first time a state folder needs it and kept there; without a
// folder (unit tests) it lives as long as the process. Whole blocks are
// AES-256 in the IV mode asked for; without padding a part block at the end
// is masked with the cipher of the block before it, so that the wrapped key
// keeps the key's length.
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "security.h"
#include "state_folder.h"

namespace sim::np {

namespace {

constexpr size_t kBlock = 16;
constexpr const char* kWrapKeyFile = "np_wrapping_key";
using WrapKey = std::array<uint8_t, 32>;

struct KeyCache {
    std::mutex lock;
    std::optional<std::filesystem::path> file;
    bool loaded = false;
    WrapKey key{};
};

KeyCache& cache() {
    static auto* keys = new KeyCache;
    return *keys;
}

WrapKey fresh_key() {
    WrapKey key{};
    RAND_bytes(key.data(), static_cast<int>(key.size()));
    return key;
}

WrapKey wrapping_key() {
    KeyCache& keys = cache();
    std::lock_guard guard(keys.lock);
    auto file = sim::board::state_file(kWrapKeyFile);
    if(keys.loaded && keys.file == file) return keys.key;
    keys.file = file;
    keys.loaded = true;
    auto stored = sim::board::read_state_file(kWrapKeyFile);
    if(stored && stored->size() == keys.key.size()) {
        std::memcpy(keys.key.data(), stored->data(), keys.key.size());
    } else {
        keys.key = fresh_key();
        sim::board::write_state_file(kWrapKeyFile, keys.key);
    }
    return keys.key;
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// One block through AES-256 under the wrapping key.
std::array<uint8_t, kBlock> block_cipher(const WrapKey& key, const uint8_t* in, bool encrypt) {
    CipherContext context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    EVP_CipherInit_ex(context.get(), EVP_aes_256_ecb(), nullptr, key.data(), nullptr, encrypt ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(context.get(), 0);
    std::array<uint8_t, kBlock> out{};
    int length = 0;
    EVP_CipherUpdate(context.get(), out.data(), &length, in, static_cast<int>(kBlock));
    return out;
}

void xor_into(uint8_t* target, const uint8_t* mask, size_t length) {
    for(size_t i = 0; i < length; i++) target[i] ^= mask[i];
}

// The whole blocks, chained (CBC) or not (ECB); then the part block's mask.
std::vector<uint8_t> transform(std::span<const uint8_t> input, sl_si91x_wrap_iv_mode_t iv_mode, const uint8_t* iv,
                               bool encrypt) {
    const WrapKey key = wrapping_key();
    std::vector<uint8_t> out(input.begin(), input.end());
    std::array<uint8_t, kBlock> chain{};
    if(iv_mode == SL_SI91X_WRAP_IV_CBC_MODE) std::memcpy(chain.data(), iv, kBlock);
    size_t whole = input.size() / kBlock * kBlock;
    for(size_t at = 0; at < whole; at += kBlock) {
        uint8_t* block = out.data() + at;
        std::array<uint8_t, kBlock> cipher_in{};
        if(encrypt) {
            if(iv_mode == SL_SI91X_WRAP_IV_CBC_MODE) xor_into(block, chain.data(), kBlock);
            chain = block_cipher(key, block, true);
            std::memcpy(block, chain.data(), kBlock);
        } else {
            std::memcpy(cipher_in.data(), block, kBlock);
            auto plain = block_cipher(key, block, false);
            if(iv_mode == SL_SI91X_WRAP_IV_CBC_MODE) xor_into(plain.data(), chain.data(), kBlock);
            std::memcpy(block, plain.data(), kBlock);
            chain = cipher_in;
        }
    }
    if(whole < input.size()) {
        auto mask = block_cipher(key, chain.data(), true);
        xor_into(out.data() + whole, mask.data(), input.size() - whole);
    }
    return out;
}

}  // namespace

std::optional<std::vector<uint8_t>> wrap(std::span<const uint8_t> key, sl_si91x_wrap_iv_mode_t iv_mode,
                                         const uint8_t* iv, bool padding) {
    std::vector<uint8_t> input(key.begin(), key.end());
    if(padding) {
        size_t pad = kBlock - input.size() % kBlock;
        input.insert(input.end(), pad, static_cast<uint8_t>(pad));
    }
    return transform(input, iv_mode, iv, true);
}

std::optional<std::vector<uint8_t>> unwrap(std::span<const uint8_t> wrapped, sl_si91x_wrap_iv_mode_t iv_mode,
                                           const uint8_t* iv, bool padding) {
    if(padding && (wrapped.empty() || wrapped.size() % kBlock != 0)) return std::nullopt;
    std::vector<uint8_t> plain = transform(wrapped, iv_mode, iv, false);
    if(!padding) return plain;
    size_t pad = plain.back();
    if(pad == 0 || pad > kBlock) return std::nullopt;
    for(size_t i = plain.size() - pad; i < plain.size(); i++) {
        if(plain[i] != pad) return std::nullopt;
    }
    plain.resize(plain.size() - pad);
    return plain;
}

std::optional<std::vector<uint8_t>> key_bytes(const sl_si91x_crypto_key_t& key, uint32_t wrapped_size, bool padding) {
    if(key.value == nullptr) return std::nullopt;
    if(key.type == SL_SI91X_TRANSPARENT_KEY) return std::vector<uint8_t>(key.value, key.value + key.size);
    if(key.type != SL_SI91X_WRAPPED_KEY) return std::nullopt;
    if(key.wrap_iv_mode != SL_SI91X_WRAP_IV_ECB_MODE && key.wrap_iv_mode != SL_SI91X_WRAP_IV_CBC_MODE) {
        return std::nullopt;
    }
    return unwrap(std::span(key.value, wrapped_size), key.wrap_iv_mode, key.wrap_iv, padding);
}

}  // namespace sim::np
