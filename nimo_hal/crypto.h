// The crypto engine: AES, ECDSA, HMAC, SHA and key wrapping on the network
// processor's accelerator, as small handle-based calls. A wrapped key is one
// the accelerator wrapped under the chip's own key (nimo_hal_crypto_wrap_key):
// it can be stored and shown, and only this chip can use it. Sizes outside
// the ranges given are programming errors (fatal checks); what the
// accelerator refuses is logged (tag "Crypto") and returned as false.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    NimoHalCryptoWrappingModeOff = 0,
    NimoHalCryptoWrappingModeOn = 1,  // the key handed in is already wrapped
} NimoHalCryptoWrappingMode;

typedef enum : uint8_t {
    NimoHalCryptoAesModeCBC = 0,
    NimoHalCryptoAesModeECB = 1,
    NimoHalCryptoAesModeCTR = 2,
} NimoHalCryptoAesMode;

typedef enum : uint8_t {
    NimoHalCryptoEcdsaModeSha256 = 0,
    NimoHalCryptoEcdsaModeSha384 = 1,
    NimoHalCryptoEcdsaModeSha512 = 2,
} NimoHalCryptoEcdsaMode;

typedef enum : uint8_t {
    NimoHalCryptoHmacShaModeSha1 = 0,
    NimoHalCryptoHmacShaModeSha256 = 1,
    NimoHalCryptoHmacShaModeSha384 = 2,
    NimoHalCryptoHmacShaModeSha512 = 3,
} NimoHalCryptoHmacShaMode;

typedef enum : uint8_t {
    NimoHalCryptoShaModeSha1 = 0,
    NimoHalCryptoShaModeSha256 = 1,
    NimoHalCryptoShaModeSha384 = 2,
    NimoHalCryptoShaModeSha512 = 3,
    NimoHalCryptoShaModeSha244 = 4,  // SHA-224
    NimoHalCryptoShaModeMAX = 5,
} NimoHalCryptoShaMode;

typedef struct NimoHalCryptoAes NimoHalCryptoAes;
typedef struct NimoHalCryptoEcdsa NimoHalCryptoEcdsa;
typedef struct NimoHalCryptoHmac NimoHalCryptoHmac;

// Prepares the key store's lock and registers the driver through which PSA
// crypto (Mbed TLS) uses wrapped keys:
// a key imported at location 1 is taken as wrapped key material. Called once
// by the hardware layer's start-up, before PSA crypto is first initialised.
void nimo_hal_crypto_init(void);

// AES with a 16-, 24- or 32-byte key, copied into the handle. Messages are
// whole 16-byte blocks, at most 1400 bytes; ECB takes no IV, CBC and CTR a
// 16-byte one.
NimoHalCryptoAes* nimo_hal_crypto_aes_init(NimoHalCryptoAesMode mode, const uint8_t* key, uint8_t key_size,
                                           NimoHalCryptoWrappingMode wrapping_mode);
void nimo_hal_crypto_aes_deinit(NimoHalCryptoAes* aes);
bool nimo_hal_crypto_aes_encrypt(NimoHalCryptoAes* aes, const uint8_t* iv, const uint8_t* input, uint16_t input_length,
                                 uint8_t* output);
bool nimo_hal_crypto_aes_decrypt(NimoHalCryptoAes* aes, const uint8_t* iv, const uint8_t* input, uint16_t input_length,
                                 uint8_t* output);

// ECDSA. Signing takes the private scalar, 28 bytes (secp224r1) or 32
// (secp256r1); a wrapped one is always the 32 wrapped bytes of the scalar
// zero-padded to 32. Verifying takes the uncompressed public point, 57 or 65
// bytes. The message is hashed with the handle's SHA mode.
NimoHalCryptoEcdsa* nimo_hal_crypto_ecdsa_sign_init(NimoHalCryptoEcdsaMode mode, const uint8_t* key, uint8_t key_size,
                                                    NimoHalCryptoWrappingMode wrapping_mode);
NimoHalCryptoEcdsa* nimo_hal_crypto_ecdsa_verify_init(NimoHalCryptoEcdsaMode mode, const uint8_t* public_key,
                                                      uint8_t key_size);
// `*output_length`: the room at `output` on entry, the DER signature's length
// on return. The accelerator counts in one byte, so it is offered at most
// 255 bytes, more than any signature here needs.
bool nimo_hal_crypto_ecdsa_sign(NimoHalCryptoEcdsa* ecdsa, const uint8_t* input, uint16_t input_length,
                                uint8_t* output, uint16_t* output_length);
// True for a valid signature only.
bool nimo_hal_crypto_ecdsa_verify(NimoHalCryptoEcdsa* ecdsa, const uint8_t* input, uint16_t input_length,
                                  const uint8_t* signature, uint16_t signature_length);
void nimo_hal_crypto_ecdsa_deinit(NimoHalCryptoEcdsa* ecdsa);

// HMAC. The handle keeps a pointer to the key, which must outlive it; a
// wrapped key is what nimo_hal_crypto_hmac_wrap_key gave, with its size.
// `output_length` is the mode's digest size: 20, 32, 48 or 64.
NimoHalCryptoHmac* nimo_hal_crypto_hmac_init(NimoHalCryptoHmacShaMode mode, const uint8_t* key, uint16_t key_size,
                                             NimoHalCryptoWrappingMode wrapping_mode);
bool nimo_hal_crypto_hmac_digest(NimoHalCryptoHmac* hmac, const uint8_t* input, uint32_t input_length, uint8_t* output,
                                 uint8_t output_length);
void nimo_hal_crypto_hmac_deinit(NimoHalCryptoHmac* hmac);

// SHA: `digest_length` is the mode's digest size: 20, 32, 48, 64 or 28.
bool nimo_hal_crypto_sha(NimoHalCryptoShaMode sha_mode, const uint8_t* msg, uint16_t msg_length, uint8_t* digest,
                         uint8_t digest_length);

// Wraps `key_size` bytes (at most 1400) into as many bytes at `wrapped_key`.
void nimo_hal_crypto_wrap_key(uint16_t key_size, const uint8_t* key, uint8_t* wrapped_key);
// Wraps an HMAC key with padding; `*wrapped_key_size` is the room on entry and
// the wrapped size on return.
void nimo_hal_crypto_hmac_wrap_key(uint16_t key_size, const uint8_t* key, NimoHalCryptoHmacShaMode hmac_sha_mode,
                                   uint8_t* wrapped_key, uint16_t* wrapped_key_size);

#ifdef __cplusplus
}
#endif
