// Private key records as PSA keys, for deriving from them inside Mbed TLS.
#pragma once

#include "nimo_hal/crypto_storage.h"
#include "psa/crypto.h"

namespace nimo_hal_crypto_storage {

// Initialises PSA crypto and imports the record's scalar as a volatile ECDSA
// (SHA-256) key pair, logging each step; false when either fails.
bool psa_import_private(const NimoHalCryptoKey* key, size_t bits, psa_key_usage_t usage, psa_key_id_t* id);
// Destroys an imported key; false (logged) when that fails.
bool psa_destroy(psa_key_id_t id);
// Stores `size` bytes as a record of `type` with the key's id and partition,
// its flags without the wrap bit.
NimoHalCryptoStatus store_derived(const NimoHalCryptoKey* key, NimoHalCryptoKeyType type, const uint8_t* data,
                                  size_t size);

}  // namespace nimo_hal_crypto_storage
