// Key wrapping on the accelerator, and the key records every operation hands it.
#include <string.h>

#include "nimo/core/check.h"
#include "nimo/core/log.h"
#include "nimo_hal/crypto_i.h"

namespace nimo_hal_crypto {

// The record keeps the pointer to the key bytes, not a copy, so they must outlive it; the IV is
// copied. The wrapping mode tells the accelerator whether the bytes are already wrapped.
sl_si91x_crypto_key_t key_record(const uint8_t* value, uint32_t size, NimoHalCryptoWrappingMode wrapping_mode) {
    sl_si91x_crypto_key_t key{};
    key.type = wrapping_mode == NimoHalCryptoWrappingModeOn ? SL_SI91X_WRAPPED_KEY : SL_SI91X_TRANSPARENT_KEY;
    key.size = size;
    key.wrap_iv_mode = SL_SI91X_WRAP_IV_CBC_MODE;
    memcpy(key.wrap_iv, kWrapIv, sizeof(kWrapIv));
    key.value = value;
    return key;
}

namespace {

// Common path of both wrapping calls. Any failure crashes, so callers get a length and need no
// error path.
uint32_t wrap(uint16_t key_size, const uint8_t* key, sl_si91x_wrap_padding_t padding, uint8_t* wrapped_key,
              uint32_t room) {
    nimo_check(key != nullptr && wrapped_key != nullptr);
    nimo_check(key_size != 0 && key_size <= SL_SI91X_WRAP_MAX_KEY_SIZE);
    // The input is still plain, hence wrapping mode Off in its record.
    sl_si91x_wrap_config_t config{key_record(key, key_size, NimoHalCryptoWrappingModeOff), padding};
    // Carries the room in and the produced length out.
    uint32_t length = room;
    sl_status_t status = sl_si91x_wrap(&config, wrapped_key, &length);
    if(status != SL_STATUS_OK) {
        NIMO_LOG_E(kTag, "Failed to wrap key: 0x%08lX", static_cast<unsigned long>(status));
        nimo_crash("Failed to wrap key");
    }
    return length;
}

}  // namespace

}  // namespace nimo_hal_crypto

extern "C" {

void nimo_hal_crypto_wrap_key(uint16_t key_size, const uint8_t* key, uint8_t* wrapped_key) {
    // Without padding the output must be exactly as long as the input, so the key size also serves
    // as the room.
    uint32_t length = nimo_hal_crypto::wrap(key_size, key, SL_SI91X_WRAP_PADDING_OFF, wrapped_key, key_size);
    nimo_check(length == key_size);
}

void nimo_hal_crypto_hmac_wrap_key(uint16_t key_size, const uint8_t* key, NimoHalCryptoHmacShaMode hmac_sha_mode,
                                   uint8_t* wrapped_key, uint16_t* wrapped_key_size) {
    nimo_check(wrapped_key_size != nullptr);
    // The mode is only range-checked here; it does not affect the wrapping.
    nimo_check(hmac_sha_mode <= NimoHalCryptoHmacShaModeSha512);
    *wrapped_key_size = static_cast<uint16_t>(
        nimo_hal_crypto::wrap(key_size, key, SL_SI91X_WRAP_PADDING_ON, wrapped_key, *wrapped_key_size));
}

}  // extern "C"
