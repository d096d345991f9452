// HMAC and SHA on the accelerator.
#include <stdlib.h>
#include <string.h>

#include "nimo/core/check.h"
#include "nimo/core/log.h"
#include "nimo_hal/crypto_i.h"

struct NimoHalCryptoHmac {
    // The mode and key are set once at init and the message is replaced by each digest call, so
    // one handle can serve several messages in turn.
    sl_si91x_hmac_config_t config;
};

namespace {

// Indexed by NimoHalCryptoHmacShaMode, so the order must follow that enum, and kHmacSizes must
// follow the same order.
constexpr sl_si91x_hmac_mode_t kHmacModes[] = {SL_SI91X_HMAC_SHA_1, SL_SI91X_HMAC_SHA_256, SL_SI91X_HMAC_SHA_384,
                                               SL_SI91X_HMAC_SHA_512};
constexpr uint8_t kHmacSizes[] = {20, 32, 48, 64};
constexpr uint8_t kShaModes[] = {SL_SI91X_SHA_1, SL_SI91X_SHA_256, SL_SI91X_SHA_384, SL_SI91X_SHA_512,
                                 SL_SI91X_SHA_224};
// Parallel to kShaModes and indexed by NimoHalCryptoShaMode; SHA-224 comes last in that enum, so
// its 28 stands after the 64.
constexpr uint8_t kShaSizes[] = {20, 32, 48, 64, 28};

// Turns the driver's mode back into a table index by its distance from SHA-1. This holds only
// while the driver numbers its four HMAC modes consecutively in the order of kHmacModes.
uint8_t hmac_mode_index(sl_si91x_hmac_mode_t mode) {
    return static_cast<uint8_t>(mode - SL_SI91X_HMAC_SHA_1);
}

}  // namespace

extern "C" {

NimoHalCryptoHmac* nimo_hal_crypto_hmac_init(NimoHalCryptoHmacShaMode mode, const uint8_t* key, uint16_t key_size,
                                             NimoHalCryptoWrappingMode wrapping_mode) {
    nimo_check(key != nullptr && mode <= NimoHalCryptoHmacShaModeSha512);
    auto* hmac = static_cast<NimoHalCryptoHmac*>(calloc(1, sizeof(NimoHalCryptoHmac)));
    nimo_check(hmac != nullptr, "Failed to allocate memory for HMAC handle");
    hmac->config.mode = kHmacModes[mode];
    // No copy is made here, unlike in the AES and ECDSA handles, so the caller's key bytes must
    // stay unchanged until the last digest.
    hmac->config.key = nimo_hal_crypto::key_record(key, key_size, wrapping_mode);
    return hmac;
}

bool nimo_hal_crypto_hmac_digest(NimoHalCryptoHmac* hmac, const uint8_t* input, uint32_t input_length, uint8_t* output,
                                 uint8_t output_length) {
    nimo_check(hmac != nullptr && output != nullptr);
    // The driver call is not told the size of the output, so the check is made here: a SHA-256
    // handle gives index 1 and needs exactly 32.
    nimo_check(output_length == kHmacSizes[hmac_mode_index(hmac->config.mode)]);
    hmac->config.msg = input;
    hmac->config.msg_length = input_length;
    sl_status_t status = sl_si91x_hmac(&hmac->config, output);
    if(status != SL_STATUS_OK) {
        NIMO_LOG_E(nimo_hal_crypto::kTag, "Failed to compute HMAC");
        return false;
    }
    return true;
}

void nimo_hal_crypto_hmac_deinit(NimoHalCryptoHmac* hmac) {
    nimo_check(hmac != nullptr);
    memset(hmac, 0, sizeof(*hmac));
    free(hmac);
}

bool nimo_hal_crypto_sha(NimoHalCryptoShaMode sha_mode, const uint8_t* msg, uint16_t msg_length, uint8_t* digest,
                         uint8_t digest_length) {
    // Has to precede the size check, which uses the mode as an index.
    nimo_check(sha_mode < NimoHalCryptoShaModeMAX && digest != nullptr);
    nimo_check(digest_length == kShaSizes[sha_mode]);
    sl_status_t status = sl_si91x_sha(kShaModes[sha_mode], msg, msg_length, digest);
    if(status != SL_STATUS_OK) {
        NIMO_LOG_E(nimo_hal_crypto::kTag, "Failed, Error Code : 0x%08lX", static_cast<unsigned long>(status));
        return false;
    }
    return true;
}

}  // extern "C"
