// The network processor's crypto accelerator: AES, ECDSA, HMAC and SHA, key
// wrapping under the chip's own wrapping key (which never leaves the
// processor), and its true random generator. Every call blocks its caller
// until the processor answers (sl_status.h), fills the caller's buffers and
// returns; it needs the processor running (sl_wifi_init), else it answers
// SL_STATUS_NOT_INITIALIZED. Sizes out of the ranges given here answer
// SL_STATUS_INVALID_PARAMETER, null buffers SL_STATUS_NULL_POINTER.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "sl_status.h"

#ifdef __cplusplus
extern "C" {
#endif

// The generator is still gathering entropy: call again.
#define SL_STATUS_TRNG_DUPLICATE_ENTROPY ((sl_status_t)0x0B62)

// A key as the accelerator takes it: its own bytes (transparent), or bytes
// that sl_si91x_wrap made, which the processor unwraps inside itself.
typedef enum {
    SL_SI91X_TRANSPARENT_KEY = 1,
    SL_SI91X_WRAPPED_KEY = 2,
} sl_si91x_crypto_key_type_t;

typedef enum {
    SL_SI91X_WRAP_IV_ECB_MODE = 0,
    SL_SI91X_WRAP_IV_CBC_MODE = 1,
} sl_si91x_wrap_iv_mode_t;

#define SL_SI91X_IV_SIZE 16u

typedef struct {
    sl_si91x_crypto_key_type_t type;
    uint32_t size;  // bytes at `value`; for a wrapped key see each operation
    // How the key was wrapped: a wrapped key unwraps only with the IV mode
    // and IV it was wrapped with.
    sl_si91x_wrap_iv_mode_t wrap_iv_mode;
    uint8_t wrap_iv[SL_SI91X_IV_SIZE];
    const uint8_t* value;
} sl_si91x_crypto_key_t;

// AES. The message is a whole number of 16-byte blocks, at most 1400 bytes;
// the key is 16, 24 or 32 bytes, wrapped or not (a wrapped key's `size` is
// that of the key it wraps). ECB takes no IV, CBC and CTR a 16-byte IV.
// `output` receives `msg_length` bytes.
typedef enum {
    SL_SI91X_AES_CBC = 1,
    SL_SI91X_AES_ECB = 2,
    SL_SI91X_AES_CTR = 3,
} sl_si91x_aes_mode_t;

typedef enum {
    SL_SI91X_AES_ENCRYPT = 0,
    SL_SI91X_AES_DECRYPT = 1,
} sl_si91x_aes_type_t;

#define SL_SI91X_AES_MAX_MSG_LENGTH 1400u

typedef struct {
    sl_si91x_aes_mode_t mode;
    sl_si91x_aes_type_t encrypt_decrypt;
    const uint8_t* msg;
    uint16_t msg_length;
    const uint8_t* iv;
    sl_si91x_crypto_key_t key;
} sl_si91x_aes_config_t;

sl_status_t sl_si91x_aes(const sl_si91x_aes_config_t* config, uint8_t* output);

// ECDSA on P-224 and P-256. Sign: `private_key` is the 28- or 32-byte scalar
// (big-endian) or, wrapped, 32 bytes that wrap the scalar zero-padded to 32
// bytes; `output` receives the DER signature and `*output_length` gives the
// room on entry and the signature's length on return (a signature that does
// not fit answers SL_STATUS_INVALID_PARAMETER). Verify: `public_key` is the
// uncompressed point (57 or 65 bytes); `output` receives one byte, 1 for a
// valid signature and 0 for any other. `msg` is hashed with `sha_mode`, or
// with SL_SI91X_ECDSA_INPUT_DIGEST already is such a digest.
typedef enum {
    SL_SI91X_ECC_SECP224R1 = 1,
    SL_SI91X_ECC_SECP256R1 = 2,
} sl_si91x_ecc_curve_t;

typedef enum {
    SL_SI91X_ECDSA_SHA_256 = 1,
    SL_SI91X_ECDSA_SHA_384 = 2,
    SL_SI91X_ECDSA_SHA_512 = 3,
} sl_si91x_ecdsa_sha_mode_t;

typedef enum {
    SL_SI91X_ECDSA_SIGN = 0,
    SL_SI91X_ECDSA_VERIFY = 1,
} sl_si91x_ecdsa_operation_t;

typedef enum {
    SL_SI91X_ECDSA_INPUT_MESSAGE = 0,
    SL_SI91X_ECDSA_INPUT_DIGEST = 1,
} sl_si91x_ecdsa_input_t;

typedef struct {
    sl_si91x_ecdsa_operation_t operation;
    sl_si91x_ecc_curve_t curve;
    sl_si91x_ecdsa_sha_mode_t sha_mode;
    sl_si91x_ecdsa_input_t input;
    const uint8_t* msg;
    uint32_t msg_length;
    sl_si91x_crypto_key_t private_key;
    const uint8_t* public_key;
    uint32_t public_key_length;
    const uint8_t* signature;
    uint32_t signature_length;
} sl_si91x_ecdsa_config_t;

sl_status_t sl_si91x_ecdsa(const sl_si91x_ecdsa_config_t* config, uint8_t* output, uint8_t* output_length);

// HMAC with SHA-1, -256, -384 or -512: `output` receives the digest (20, 32,
// 48 or 64 bytes). The key is 1 to 128 bytes, or wrapped with padding
// (sl_si91x_wrap), whose `size` is then the wrapped size.
typedef enum {
    SL_SI91X_HMAC_SHA_1 = 1,
    SL_SI91X_HMAC_SHA_256 = 2,
    SL_SI91X_HMAC_SHA_384 = 3,
    SL_SI91X_HMAC_SHA_512 = 4,
} sl_si91x_hmac_mode_t;

#define SL_SI91X_HMAC_MAX_KEY_SIZE 128u

typedef struct {
    sl_si91x_hmac_mode_t mode;
    const uint8_t* msg;
    uint32_t msg_length;
    sl_si91x_crypto_key_t key;
} sl_si91x_hmac_config_t;

sl_status_t sl_si91x_hmac(const sl_si91x_hmac_config_t* config, uint8_t* output);

// SHA-1, -256, -384, -512 and -224: `digest` receives 20, 32, 48, 64 or 28 bytes.
typedef enum {
    SL_SI91X_SHA_1 = 1,
    SL_SI91X_SHA_256 = 2,
    SL_SI91X_SHA_384 = 3,
    SL_SI91X_SHA_512 = 4,
    SL_SI91X_SHA_224 = 5,
} sl_si91x_sha_mode_t;

sl_status_t sl_si91x_sha(uint8_t sha_mode, const uint8_t* msg, uint16_t msg_length, uint8_t* digest);

// Wraps `key` (transparent, 1 to 1400 bytes) under the chip's wrapping key,
// with its IV mode and IV. Without padding the wrapped key has the key's own
// length; with padding it is padded to the next whole 16-byte block (a key
// of whole blocks gains one), as HMAC keys are wrapped. `*output_length`
// gives the room on entry and the wrapped length on return.
typedef enum {
    SL_SI91X_WRAP_PADDING_OFF = 0,
    SL_SI91X_WRAP_PADDING_ON = 1,
} sl_si91x_wrap_padding_t;

#define SL_SI91X_WRAP_MAX_KEY_SIZE 1400u

typedef struct {
    sl_si91x_crypto_key_t key;
    sl_si91x_wrap_padding_t padding;
} sl_si91x_wrap_config_t;

sl_status_t sl_si91x_wrap(const sl_si91x_wrap_config_t* config, uint8_t* output, uint32_t* output_length);

// The true random generator. It gives numbers only after its entropy source
// has passed the check (sl_si91x_trng_entropy) and it has been keyed with a
// 128-bit key (four words) since the processor started; before that it
// answers SL_STATUS_INVALID_STATE. While it is still gathering entropy it
// answers SL_STATUS_TRNG_DUPLICATE_ENTROPY and the caller asks again.
// `length` is in bytes, 1 to 1024.
#define SL_SI91X_TRNG_KEY_WORDS 4u
#define SL_SI91X_TRNG_MAX_LENGTH 1024u

sl_status_t sl_si91x_trng_entropy(void);
sl_status_t sl_si91x_trng_program_key(const uint32_t* key, uint16_t key_length);
sl_status_t sl_si91x_trng_get_random_num(uint8_t* random_data, uint16_t length);

#ifdef __cplusplus
}
#endif
