// The accelerator's SHA and HMAC.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "nwp.h"
#include "security.h"

namespace {

// Computes hashes and HMACs in single OpenSSL calls, with one table from mode to hash serving
// both. Each command checks for refusal, null pointers and an unknown mode before it computes, and
// spends its time once OpenSSL has run, whether or not that succeeded.
constexpr uint32_t kDigestMs = 1;

const EVP_MD* sha(uint8_t mode) {
    switch(mode) {
    case SL_SI91X_SHA_1:
        return EVP_sha1();
    case SL_SI91X_SHA_256:
        return EVP_sha256();
    case SL_SI91X_SHA_384:
        return EVP_sha384();
    case SL_SI91X_SHA_512:
        return EVP_sha512();
    case SL_SI91X_SHA_224:
        return EVP_sha224();
    }
    return nullptr;
}

// The HMAC modes number their hashes as the SHA modes do.
const EVP_MD* hmac_sha(sl_si91x_hmac_mode_t mode) {
    // The bound is tested before narrowing to eight bits, where 257 would turn into 1 and pass for
    // another mode.
    return mode <= SL_SI91X_HMAC_SHA_512 ? sha(static_cast<uint8_t>(mode)) : nullptr;
}

}  // namespace

extern "C" {

sl_status_t sl_si91x_sha(uint8_t sha_mode, const uint8_t* msg, uint16_t msg_length, uint8_t* digest) {
    sim::np::Command command("sl_si91x_sha");
    if(auto refused = command.refused()) return *refused;
    if(digest == nullptr || (msg == nullptr && msg_length != 0)) return SL_STATUS_NULL_POINTER;
    const EVP_MD* md = sha(sha_mode);
    if(md == nullptr) return SL_STATUS_INVALID_PARAMETER;
    // No output size is passed, so the caller's buffer must hold the whole hash: 20 bytes for
    // SHA-1, 64 for SHA-512.
    bool done = EVP_Digest(msg, msg_length, digest, nullptr, md, nullptr) == 1;
    sim::np::Command::take(kDigestMs);
    return done ? SL_STATUS_OK : SL_STATUS_FAIL;
}

sl_status_t sl_si91x_hmac(const sl_si91x_hmac_config_t* config, uint8_t* output) {
    sim::np::Command command("sl_si91x_hmac");
    if(auto refused = command.refused()) return *refused;
    if(config == nullptr || output == nullptr || (config->msg == nullptr && config->msg_length != 0)) {
        return SL_STATUS_NULL_POINTER;
    }
    const EVP_MD* md = hmac_sha(config->mode);
    if(md == nullptr || config->key.size == 0) return SL_STATUS_INVALID_PARAMETER;
    // A wrapped HMAC key was wrapped with padding; its size is the wrapped size.
    auto key = sim::np::key_bytes(config->key, config->key.size, true);
    // The size is checked on the recovered key, since removing the padding can make it shorter
    // than the size in the configuration, or empty.
    if(!key || key->empty() || key->size() > SL_SI91X_HMAC_MAX_KEY_SIZE) return SL_STATUS_INVALID_PARAMETER;
    unsigned length = 0;
    // HMAC returns null on failure; the length it reports is not passed on.
    bool done = HMAC(md, key->data(), static_cast<int>(key->size()), config->msg, config->msg_length, output,
                     &length) != nullptr;
    sim::np::Command::take(kDigestMs);
    return done ? SL_STATUS_OK : SL_STATUS_FAIL;
}

}  // extern "C"
