/*
 * Turns a private key record into a temporary PSA key and puts what is derived from it back into
 * the store. A caller imports the record, uses the returned id, destroys it and then passes the
 * result to store_derived. Failures of PSA are logged here, so callers only see false.
 */
#include "nimo_hal/crypto_storage_psa.h"

#include <string.h>

#include "nimo/core/check.h"
#include "nimo/core/log.h"
#include "nimo_hal/crypto_storage_i.h"

namespace nimo_hal_crypto_storage {

bool psa_import_private(const NimoHalCryptoKey* key, size_t bits, psa_key_usage_t usage, psa_key_id_t* id) {
    // Repeating the initialisation is harmless: PSA returns success once it has been done.
    psa_status_t status = psa_crypto_init();
    if(status != PSA_SUCCESS) {
        NIMO_LOG_E(kTag, "PSA crypto library initialization failed with error: %ld", static_cast<long>(status));
        return false;
    }
    NIMO_LOG_D(kTag, "PSA crypto library initialization Success");
    psa_key_attributes_t attributes = PSA_KEY_ATTRIBUTES_INIT;
    psa_set_key_type(&attributes, PSA_KEY_TYPE_ECC_KEY_PAIR(PSA_ECC_FAMILY_SECP_R1));
    psa_set_key_bits(&attributes, bits);
    psa_set_key_usage_flags(&attributes, usage);
    psa_set_key_algorithm(&attributes, PSA_ALG_ECDSA(PSA_ALG_SHA_256));
    // Reads 32 bytes for 256 bits and 28 for 224; the caller must have checked that the record is
    // that long and unwrapped. No lifetime is set, so the key is volatile and stays until
    // psa_destroy.
    status = psa_import_key(&attributes, key->data, PSA_BITS_TO_BYTES(bits), id);
    psa_reset_key_attributes(&attributes);
    if(status != PSA_SUCCESS) {
        NIMO_LOG_E(kTag, "Import Key failed with error: status %ld", static_cast<long>(status));
        return false;
    }
    NIMO_LOG_D(kTag, "Import Key success");
    return true;
}

bool psa_destroy(psa_key_id_t id) {
    psa_status_t status = psa_destroy_key(id);
    if(status != PSA_SUCCESS) {
        NIMO_LOG_E(kTag, "Destroy Key failed with error : %ld", static_cast<long>(status));
        return false;
    }
    NIMO_LOG_D(kTag, "Destroy Key Success");
    return true;
}

NimoHalCryptoStatus store_derived(const NimoHalCryptoKey* key, NimoHalCryptoKeyType type, const uint8_t* data,
                                  size_t size) {
    // Guards both the copy into the 996-byte buffer and the narrowing of the size to 16 bits.
    nimo_check(size <= NIMO_HAL_CRYPTO_KEY_DATA_SIZE);
    NimoHalCryptoKey* derived = nimo_hal_crypto_storage_alloc(key->partition);
    derived->header.type = type;
    derived->header.id = key->header.id;
    // With the wrap bit left in, the write would wrap the derived data. Flags of 0xFFFFFFFF become
    // 0xFFFFFFFE, which still reads as unwrapped.
    derived->header.flags = key->header.flags & ~static_cast<uint32_t>(NimoHalCryptoKeyFlagWrap);
    derived->header.size = static_cast<uint16_t>(size);
    memcpy(derived->data, data, size);
    NimoHalCryptoStatus status = nimo_hal_crypto_storage_write(derived);
    nimo_hal_crypto_storage_free(derived);
    return status;
}

}  // namespace nimo_hal_crypto_storage
