// What the PSA checks share: their texts for initialisation, import and destruction.
#pragma once

#include "psa/crypto.h"

// A volatile P-256 key pair for ECDSA with SHA-256.
psa_key_attributes_t crypto_test_psa_pair_attributes(psa_key_usage_t usage);
void crypto_test_psa_init();
psa_key_id_t crypto_test_psa_import(const psa_key_attributes_t* attributes, const uint8_t* key, size_t size);
void crypto_test_psa_destroy(psa_key_id_t key);
