// The key store: typed, numbered records of keys, certificates and identity
// blobs in the network processor's 20 KiB common flash, each with a CRC,
// optionally wrapped by the accelerator; public keys derived and certificate
// signing requests made from stored private keys; hardware random numbers.
// Log tag "NimoHalCryptoStorage". Record format (little-endian, packed): the
// 28-byte header below, then `size` data bytes; records lie back to back
// from the start of their partition and the first erased header marks the
// free space. Writes and erases of the store from every thread are
// serialised, so that two writers never take the same free slot.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NIMO_HAL_CRYPTO_KEY_MAGIC 0x5652444Cu
#define NIMO_HAL_CRYPTO_KEY_ERASED 0xFFFFFFFFu
#define NIMO_HAL_CRYPTO_KEY_DATA_SIZE 996u
#define NIMO_HAL_CRYPTO_KEY_ADDRESS_NONE 0xFFFFFFFFu
#define NIMO_HAL_CRYPTO_STORE_SIZE 0x5000u

typedef enum : uint32_t {
    NimoHalCryptoKeyTypeAes128 = 0,
    NimoHalCryptoKeyTypeAes192 = 1,
    NimoHalCryptoKeyTypeAes256 = 2,
    NimoHalCryptoKeyTypeHmacSha1 = 3,
    NimoHalCryptoKeyTypeHmacSha256 = 4,
    NimoHalCryptoKeyTypeHmacSha384 = 5,
    NimoHalCryptoKeyTypeHmacSha512 = 6,
    NimoHalCryptoKeyTypeEcdsaPriv224 = 7,
    NimoHalCryptoKeyTypeEcdsaPriv256 = 8,
    NimoHalCryptoKeyTypeEcdsaPub224 = 9,
    NimoHalCryptoKeyTypeEcdsaPub256 = 10,
    NimoHalCryptoKeyTypeCsrDerEcdsa256 = 11,
    NimoHalCryptoKeyTypeCrtDerEcdsa256 = 12,
    NimoHalCryptoKeyTypeMatterAttestation = 13,
    NimoHalCryptoKeyTypeMatterSetup = 14,
    NimoHalCryptoKeyTypeMatterDeviceInfo = 15,
    NimoHalCryptoKeyTypeNone = 0xFFFFFFFF,
} NimoHalCryptoKeyType;

typedef enum : uint32_t {
    NimoHalCryptoKeyFlagWrap = 1,  // the data is wrapped by the accelerator
    NimoHalCryptoKeyFlagNone = 0xFFFFFFFF,
} NimoHalCryptoKeyFlag;

typedef enum : uint8_t {
    NimoHalCryptoPartitionMain = 0,  // 0x0000 to 0x3FFF
    NimoHalCryptoPartitionUser = 1,  // 0x4000 to 0x4FFF
    NimoHalCryptoPartitionMax = 2,
} NimoHalCryptoPartition;

typedef enum : uint8_t {
    NimoHalCryptoStatusOk = 0,
    NimoHalCryptoStatusFail = 1,
    NimoHalCryptoStatusFailWrite = 2,
    NimoHalCryptoStatusStorageFull = 3,
    NimoHalCryptoStatusDuplicate = 4,
    NimoHalCryptoStatusNotFound = 5,
    NimoHalCryptoStatusErrorCrc = 6,
} NimoHalCryptoStatus;

typedef struct __attribute__((packed)) {
    uint32_t magic_number;
    uint16_t reserved;  // 0xFFFF
    uint16_t size;      // data bytes that follow
    NimoHalCryptoKeyType type;
    uint32_t flags;  // NimoHalCryptoKeyFlag bits
    uint32_t id;     // (type, id) is unique within a partition
    uint32_t reserved1;  // 0xFFFFFFFF
    // CRC-32 over bytes 0 to 23, continued over the 996-byte data buffer:
    // the data and zeros after it.
    uint32_t crc32;
} NimoHalCryptoKeyHeader;

typedef struct {
    NimoHalCryptoKeyHeader header;
    uint16_t length;  // capacity of `data`, 996
    uint8_t* data;
    NimoHalCryptoPartition partition;
    uint32_t address;  // of the record in flash; NIMO_HAL_CRYPTO_KEY_ADDRESS_NONE while not located
} NimoHalCryptoKey;

// A fresh record of `partition`: valid magic, reserved fields set, no type,
// zero-filled data.
NimoHalCryptoKey* nimo_hal_crypto_storage_alloc(NimoHalCryptoPartition partition);
// Zeroes the key material and the header, and frees both.
void nimo_hal_crypto_storage_free(NimoHalCryptoKey* key);

// Stores the record the caller filled (type, id, flags, size, data). With the
// wrap flag, the data is replaced by its wrapped form first (an HMAC key
// wrapped with padding; any other padded with zeros to whole 16-byte blocks),
// and `size` with its size. Duplicate for a (type, id) already there,
// StorageFull when it does not fit, Fail when the free space is not clean,
// the store holds a damaged record or the flash fails, FailWrite when it
// does not read back as written. Sets `address`.
NimoHalCryptoStatus nimo_hal_crypto_storage_write(NimoHalCryptoKey* key);
// Loads the record (type, id) of the key's partition and checks its CRC
// (ErrorCrc); NotFound when there is none.
NimoHalCryptoStatus nimo_hal_crypto_storage_read(NimoHalCryptoKey* key, NimoHalCryptoKeyType type, uint32_t id);
// Iteration: a fresh key (address NONE) loads the first record of its
// partition, later calls the next one; NotFound after the last. The CRC is
// not checked.
NimoHalCryptoStatus nimo_hal_crypto_storage_get_next_key(NimoHalCryptoKey* key);

// From an ECDSA private key record (types 7 or 8, unwrapped), stores its
// public key (types 9 or 10) with the same id.
NimoHalCryptoStatus nimo_hal_crypto_storage_gen_asymmetric_pub_key(NimoHalCryptoKey* key);
// From an unwrapped P-256 private key record, stores a DER certificate
// signing request (type 11) with the same id, signed by the key, for
// `subject_name` (such as "CN=name, O=org, C=NL").
NimoHalCryptoStatus nimo_hal_crypto_storage_gen_csr_der_ecdsa256(NimoHalCryptoKey* key, const char* subject_name);
// Fills 1 to 1024 bytes from the network processor's random generator.
NimoHalCryptoStatus nimo_hal_crypto_storage_gen_random_buf(uint8_t* buf, size_t size);

// Raw access to the whole store (0x5000 bytes from address 0), for backups
// and the command line; writes and erases are serialised with record writes.
// They return the vendor's status, 0 for success.
uint32_t nimo_hal_crypto_storage_flash_read(uint32_t address, uint8_t* data, size_t size);
uint32_t nimo_hal_crypto_storage_flash_program(uint32_t address, const uint8_t* data, size_t size);
uint32_t nimo_hal_crypto_storage_flash_erase(uint32_t address, size_t size);

#ifdef __cplusplus
}
#endif
