// Random numbers from the network processor's generator.
#include "nimo/core/check.h"
#include "nimo/core/log.h"
#include "nimo_hal/crypto_storage_i.h"
#include "sl_si91x_crypto.h"

namespace {

// The generator's key: a build-time constant.
constexpr uint32_t kTrngKey[SL_SI91X_TRNG_KEY_WORDS] = {0x7E551A21, 0x4B3C2D1E, 0x0F1E2D3C, 0x5A6B7C8D};
// Bounds the calls for one request, the first included.
constexpr unsigned kMaxCalls = 10;

}  // namespace

extern "C" NimoHalCryptoStatus nimo_hal_crypto_storage_gen_random_buf(uint8_t* buf, size_t size) {
    using nimo_hal_crypto_storage::kTag;
    nimo_check(buf != nullptr);
    // The upper limit also keeps the size within the 16 bits it is cast to below.
    nimo_check(size >= 1 && size <= SL_SI91X_TRNG_MAX_LENGTH);
    // The entropy check and the key programming run on every request, and a failure of either
    // returns before `buf` is touched.
    sl_status_t status = sl_si91x_trng_entropy();
    if(status != SL_STATUS_OK) {
        NIMO_LOG_E(kTag, "Failed to check TRNG entropy: 0x%08lx\r\n", static_cast<unsigned long>(status));
        return NimoHalCryptoStatusFail;
    }
    status = sl_si91x_trng_program_key(kTrngKey, SL_SI91X_TRNG_KEY_WORDS);
    if(status != SL_STATUS_OK) {
        NIMO_LOG_E(kTag, "Failed to program TRNG key: 0x%08lx\r\n", static_cast<unsigned long>(status));
        return NimoHalCryptoStatusFail;
    }
    unsigned calls = 0;
    // Only a duplicate-entropy answer is tried again. The tenth one raises `calls` to 10, which
    // ends the loop with that status and so in Fail.
    do {
        status = sl_si91x_trng_get_random_num(buf, static_cast<uint16_t>(size));
    } while(status == SL_STATUS_TRNG_DUPLICATE_ENTROPY && ++calls < kMaxCalls);
    if(status != SL_STATUS_OK) {
        NIMO_LOG_E(kTag, "Failed to get random numbers: 0x%08lx\r\n", static_cast<unsigned long>(status));
        return NimoHalCryptoStatusFail;
    }
    return NimoHalCryptoStatusOk;
}
