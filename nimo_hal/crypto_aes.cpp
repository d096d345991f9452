// AES on the accelerator.
#include <stdlib.h>
#include <string.h>

#include "nimo/core/check.h"
#include "nimo/core/log.h"
#include "nimo_hal/crypto_i.h"

struct NimoHalCryptoAes {
    // The mode and key stay as set at init; run() overwrites the direction, message and IV on each
    // call.
    sl_si91x_aes_config_t config;
    // The handle's own copy of the key, sized for a 256-bit key or the longest wrapped one.
    uint8_t key[32];
};

namespace {

constexpr sl_si91x_aes_mode_t kModes[] = {SL_SI91X_AES_CBC, SL_SI91X_AES_ECB, SL_SI91X_AES_CTR};

// Encryption and decryption differ only in the direction and the failure text. That text is used
// as the log format, so it must hold exactly one conversion, for an unsigned long. The arguments
// are stored in the handle's config, so two calls must not use one handle at the same time.
bool run(NimoHalCryptoAes* aes, sl_si91x_aes_type_t direction, const uint8_t* iv, const uint8_t* input,
         uint16_t input_length, uint8_t* output, const char* failure) {
    nimo_check(aes != nullptr && input != nullptr && output != nullptr);
    // 1400 is not a multiple of 16, so the longest message that passes is 1392 bytes (87 blocks).
    // A length of 0 passes too.
    nimo_check(input_length % 16 == 0 && input_length <= SL_SI91X_AES_MAX_MSG_LENGTH);
    nimo_check(iv != nullptr || aes->config.mode == SL_SI91X_AES_ECB);
    aes->config.encrypt_decrypt = direction;
    aes->config.msg = input;
    aes->config.msg_length = input_length;
    aes->config.iv = iv;
    sl_status_t status = sl_si91x_aes(&aes->config, output);
    if(status != SL_STATUS_OK) {
        NIMO_LOG_E(nimo_hal_crypto::kTag, failure, static_cast<unsigned long>(status));
        return false;
    }
    return true;
}

}  // namespace

extern "C" {

NimoHalCryptoAes* nimo_hal_crypto_aes_init(NimoHalCryptoAesMode mode, const uint8_t* key, uint8_t key_size,
                                           NimoHalCryptoWrappingMode wrapping_mode) {
    // The bound on the mode also keeps the kModes lookup within its three entries.
    nimo_check(key != nullptr && mode <= NimoHalCryptoAesModeCTR);
    nimo_check(key_size == 16 || key_size == 24 || key_size == 32);
    auto* aes = static_cast<NimoHalCryptoAes*>(calloc(1, sizeof(NimoHalCryptoAes)));
    // A wrapped key other than a 128-bit one takes 32 bytes.
    size_t copied = wrapping_mode == NimoHalCryptoWrappingModeOn && key_size != 16 ? 32 : key_size;
    // With wrapping on, a key_size of 24 copies 32 bytes, so the caller's buffer must hold that
    // many, while key_record is still given 24.
    memcpy(aes->key, key, copied);
    aes->config.mode = kModes[mode];
    aes->config.key = nimo_hal_crypto::key_record(aes->key, key_size, wrapping_mode);
    return aes;
}

void nimo_hal_crypto_aes_deinit(NimoHalCryptoAes* aes) {
    nimo_check(aes != nullptr);
    memset(aes, 0, sizeof(*aes));
    free(aes);
}

bool nimo_hal_crypto_aes_encrypt(NimoHalCryptoAes* aes, const uint8_t* iv, const uint8_t* input, uint16_t input_length,
                                 uint8_t* output) {
    return run(aes, SL_SI91X_AES_ENCRYPT, iv, input, input_length, output,
               "AES encryption failed, Error Code : 0x%08lX");
}

bool nimo_hal_crypto_aes_decrypt(NimoHalCryptoAes* aes, const uint8_t* iv, const uint8_t* input, uint16_t input_length,
                                 uint8_t* output) {
    return run(aes, SL_SI91X_AES_DECRYPT, iv, input, input_length, output,
               "AES decryption failed, Error Code : 0x%08lX");
}

}  // extern "C"
