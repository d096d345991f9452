// ECDSA on the accelerator.
#include <stdlib.h>
#include <string.h>

#include "nimo/core/check.h"
#include "nimo/core/log.h"
#include "nimo_hal/crypto_i.h"

struct NimoHalCryptoEcdsa {
    // The operation, curve, hash and key are fixed at init; each call fills in only its input and,
    // when verifying, the signature.
    sl_si91x_ecdsa_config_t config;
    // Holds either key kind: a private scalar of up to 32 bytes, or an uncompressed public point
    // of up to 65 (a prefix byte and two 32-byte coordinates).
    uint8_t key[65];
};

namespace {

constexpr sl_si91x_ecdsa_sha_mode_t kShaModes[] = {SL_SI91X_ECDSA_SHA_256, SL_SI91X_ECDSA_SHA_384,
                                                   SL_SI91X_ECDSA_SHA_512};
// The accelerator's length field is one byte.
constexpr uint16_t kMaxSignatureRoom = 255;

// Common start of both init functions. The zeroed handle leaves the curve and key for the caller
// to set, because they depend on the operation.
NimoHalCryptoEcdsa* alloc(NimoHalCryptoEcdsaMode mode, sl_si91x_ecdsa_operation_t operation) {
    nimo_check(mode <= NimoHalCryptoEcdsaModeSha512);
    auto* ecdsa = static_cast<NimoHalCryptoEcdsa*>(calloc(1, sizeof(NimoHalCryptoEcdsa)));
    nimo_check(ecdsa != nullptr, "Failed to allocate memory for ECDSA handle");
    ecdsa->config.operation = operation;
    ecdsa->config.sha_mode = kShaModes[mode];
    return ecdsa;
}

// Common path for signing a message, which the accelerator hashes itself, and for signing a
// finished digest; the kind tells it which one the input is.
bool sign(NimoHalCryptoEcdsa* ecdsa, sl_si91x_ecdsa_input_t kind, const uint8_t* input, uint16_t input_length,
          uint8_t* output, uint16_t* output_length) {
    nimo_check(ecdsa != nullptr && input != nullptr && output != nullptr && output_length != nullptr);
    // A handle made for verifying has no private key set, so using it here is a fatal error.
    nimo_check(ecdsa->config.operation == SL_SI91X_ECDSA_SIGN);
    ecdsa->config.input = kind;
    ecdsa->config.msg = input;
    ecdsa->config.msg_length = input_length;
    // The room is capped before the narrowing cast: 300 becomes 255, whereas a bare cast would
    // turn 256 into 0. A room of 72 passes unchanged. On failure the caller's length keeps its old
    // value.
    uint8_t length = static_cast<uint8_t>(*output_length < kMaxSignatureRoom ? *output_length : kMaxSignatureRoom);
    sl_status_t status = sl_si91x_ecdsa(&ecdsa->config, output, &length);
    if(status != SL_STATUS_OK) {
        NIMO_LOG_E(nimo_hal_crypto::kTag, "Failed to sign data");
        return false;
    }
    *output_length = length;
    return true;
}

}  // namespace

namespace nimo_hal_crypto {

// For callers inside the hardware layer that have already hashed the data, so that it is not
// hashed a second time.
bool ecdsa_sign_digest(NimoHalCryptoEcdsa* ecdsa, const uint8_t* digest, uint16_t digest_length, uint8_t* output,
                       uint16_t* output_length) {
    return sign(ecdsa, SL_SI91X_ECDSA_INPUT_DIGEST, digest, digest_length, output, output_length);
}

}  // namespace nimo_hal_crypto

extern "C" {

NimoHalCryptoEcdsa* nimo_hal_crypto_ecdsa_sign_init(NimoHalCryptoEcdsaMode mode, const uint8_t* key, uint8_t key_size,
                                                    NimoHalCryptoWrappingMode wrapping_mode) {
    nimo_check(key != nullptr);
    nimo_check(key_size == 28 || key_size == 32, "Invalid key size");
    NimoHalCryptoEcdsa* ecdsa = alloc(mode, SL_SI91X_ECDSA_SIGN);
    // The curve follows from the size the caller states, also for a wrapped key, so a wrapped
    // secp224r1 key must still be passed with 28.
    ecdsa->config.curve = key_size == 28 ? SL_SI91X_ECC_SECP224R1 : SL_SI91X_ECC_SECP256R1;
    // For a wrapped key the stated 28 or 32 only selects the curve. The wrapped size is what gets
    // copied, so the caller's buffer must hold that many bytes even when key_size is 28.
    uint32_t size = wrapping_mode == NimoHalCryptoWrappingModeOn ? nimo_hal_crypto::kWrappedEcdsaKeySize : key_size;
    memcpy(ecdsa->key, key, size);
    ecdsa->config.private_key = nimo_hal_crypto::key_record(ecdsa->key, size, wrapping_mode);
    return ecdsa;
}

NimoHalCryptoEcdsa* nimo_hal_crypto_ecdsa_verify_init(NimoHalCryptoEcdsaMode mode, const uint8_t* public_key,
                                                      uint8_t key_size) {
    nimo_check(public_key != nullptr);
    nimo_check(key_size == 57 || key_size == 65, "Invalid key size");
    NimoHalCryptoEcdsa* ecdsa = alloc(mode, SL_SI91X_ECDSA_VERIFY);
    ecdsa->config.curve = key_size == 57 ? SL_SI91X_ECC_SECP224R1 : SL_SI91X_ECC_SECP256R1;
    memcpy(ecdsa->key, public_key, key_size);
    // Points into the handle itself, so a handle must not be duplicated by plain struct copy.
    ecdsa->config.public_key = ecdsa->key;
    ecdsa->config.public_key_length = key_size;
    return ecdsa;
}

bool nimo_hal_crypto_ecdsa_sign(NimoHalCryptoEcdsa* ecdsa, const uint8_t* input, uint16_t input_length,
                                uint8_t* output, uint16_t* output_length) {
    return sign(ecdsa, SL_SI91X_ECDSA_INPUT_MESSAGE, input, input_length, output, output_length);
}

bool nimo_hal_crypto_ecdsa_verify(NimoHalCryptoEcdsa* ecdsa, const uint8_t* input, uint16_t input_length,
                                  const uint8_t* signature, uint16_t signature_length) {
    nimo_check(ecdsa != nullptr && input != nullptr && signature != nullptr);
    nimo_check(ecdsa->config.operation == SL_SI91X_ECDSA_VERIFY);
    ecdsa->config.input = SL_SI91X_ECDSA_INPUT_MESSAGE;
    ecdsa->config.msg = input;
    ecdsa->config.msg_length = input_length;
    ecdsa->config.signature = signature;
    ecdsa->config.signature_length = signature_length;
    // Starts at 0, so the signature counts as valid only if the accelerator writes a 1.
    uint8_t valid = 0;
    // When verifying, the output is this one-byte verdict instead of a signature, and no length is
    // passed.
    sl_status_t status = sl_si91x_ecdsa(&ecdsa->config, &valid, nullptr);
    if(status != SL_STATUS_OK) {
        NIMO_LOG_E(nimo_hal_crypto::kTag, "Failed to verify data, Error Code : 0x%08lX",
                   static_cast<unsigned long>(status));
        return false;
    }
    // The accelerator did its work but rejected the signature. That is an ordinary outcome, so it
    // is logged at debug level, while a failed call above is an error; the caller sees false for
    // both.
    if(valid != 1) {
        NIMO_LOG_D(nimo_hal_crypto::kTag, "Failed to verify data");
        return false;
    }
    return true;
}

void nimo_hal_crypto_ecdsa_deinit(NimoHalCryptoEcdsa* ecdsa) {
    nimo_check(ecdsa != nullptr);
    memset(ecdsa, 0, sizeof(*ecdsa));
    free(ecdsa);
}

}  // extern "C"
