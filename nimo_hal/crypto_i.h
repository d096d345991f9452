// What the crypto engine's calls share: the wrapping parameters and the
// accelerator's key records.
#pragma once

#include "nimo_hal/crypto.h"
#include "sl_si91x_crypto.h"

namespace nimo_hal_crypto {

inline constexpr char kTag[] = "Crypto";

// Every wrapped key is wrapped in CBC mode with this one IV.
inline constexpr uint8_t kWrapIv[SL_SI91X_IV_SIZE] = {'t', 'e', 's', 's', 'a', 'r', 'i', 'n',
                                                      '-', 'w', 'r', 'a', 'p', '-', 'i', 'v'};

inline constexpr size_t kWrappedEcdsaKeySize = 32;

// The accelerator's record of a key at `value`.
sl_si91x_crypto_key_t key_record(const uint8_t* value, uint32_t size, NimoHalCryptoWrappingMode wrapping_mode);

// Signs a digest rather than a message (PSA's sign-hash).
bool ecdsa_sign_digest(NimoHalCryptoEcdsa* ecdsa, const uint8_t* digest, uint16_t digest_length, uint8_t* output,
                       uint16_t* output_length);

}  // namespace nimo_hal_crypto
