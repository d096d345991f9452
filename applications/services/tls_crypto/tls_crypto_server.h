// The TLS crypto server: the host sends data and a key slot on the TLS crypto
// channel, the server signs the data with the slot's P-256 key from the key
// store (record type EcdsaPriv256, id 16 + slot, Main partition) and sends
// the DER signature back; the host never sees the key.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TLS_CRYPTO_DATA_SIZE 256u
#define TLS_CRYPTO_KEY_ID_BASE 16u

typedef enum : uint32_t {
    TlsCryptoSignRequest = 0,
    TlsCryptoSignResponse = 1,
    TlsCryptoError = 0xFFFFFFFF,
} TlsCryptoCmd;

// Requests and responses, 265 bytes on the wire.
typedef struct __attribute__((packed)) {
    TlsCryptoCmd cmd;
    uint8_t key_slot;    // echoed in the response
    uint32_t data_size;  // request: bytes to sign, at most 256; response: the signature's length
    uint8_t data[TLS_CRYPTO_DATA_SIZE];
} TlsCryptoSignMessage;

// Sent instead of a response when signing fails or the request is invalid.
typedef struct __attribute__((packed)) {
    TlsCryptoCmd cmd;  // TlsCryptoError
} TlsCryptoErrorMessage;

// Service entry (thread "TlsCryptoServer").
int32_t tls_crypto_server_init(void* arg);

#ifdef __cplusplus
}
#endif
