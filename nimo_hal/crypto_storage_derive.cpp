// What is made from a stored private key: its public key and a certificate
// signing request, through PSA crypto on an imported copy of the key.
#include <stdlib.h>

#include "mbedtls/pk.h"
#include "mbedtls/x509_csr.h"
#include "nimo/core/check.h"
#include "nimo/core/log.h"
#include "nimo_hal/crypto_storage_i.h"
#include "nimo_hal/crypto_storage_psa.h"

using namespace nimo_hal_crypto_storage;

namespace {

// About twice the 996 bytes a record holds, so a request somewhat too long for the store is still
// built and then reported with its length.
constexpr size_t kCsrBufferSize = 2048;

bool is_private(NimoHalCryptoKeyType type) {
    return type == NimoHalCryptoKeyTypeEcdsaPriv224 || type == NimoHalCryptoKeyTypeEcdsaPriv256;
}

// NimoHalCryptoKeyFlagNone is all ones and so contains the wrap bit; it needs its own comparison,
// or a record without flags would count as wrapped.
bool unwrapped(const NimoHalCryptoKey* key) {
    return key->header.flags == NimoHalCryptoKeyFlagNone || (key->header.flags & NimoHalCryptoKeyFlagWrap) == 0;
}

// Exports the public point of the imported key into `point`; its length must be the curve's.
bool export_public(psa_key_id_t id, uint8_t* point, size_t expected) {
    size_t length = 0;
    psa_status_t status = psa_export_public_key(id, point, expected, &length);
    if(status != PSA_SUCCESS) {
        NIMO_LOG_E(kTag, "Exporting a Public Key from Private key Failed with error: %ld", static_cast<long>(status));
        return false;
    }
    NIMO_LOG_D(kTag, "Export Public Key from Private Key Success");
    nimo_check(length == expected);
    return true;
}

// Writes the request into the end of `buffer`; its length, or 0.
size_t write_csr(psa_key_id_t id, const char* subject_name, uint8_t* buffer) {
    mbedtls_x509write_csr csr;
    mbedtls_pk_context pk;
    // Both contexts are initialised before the first step that can fail, so the two frees at the
    // end are valid on every path.
    mbedtls_x509write_csr_init(&csr);
    mbedtls_pk_init(&pk);
    size_t length = 0;
    int ret = mbedtls_x509write_csr_set_subject_name(&csr, subject_name);
    if(ret != 0) {
        NIMO_LOG_E(kTag, "Failed to set subject name for CSR: %d", ret);
    } else {
        NIMO_LOG_D(kTag, "Subject name set for CSR: %s", subject_name);
        mbedtls_x509write_csr_set_md_alg(&csr, MBEDTLS_MD_SHA256);
        // The context only refers to the PSA key, which must therefore exist until the request is
        // signed. Freeing the context does not destroy that key; the caller does.
        ret = mbedtls_pk_setup_opaque(&pk, id);
        if(ret != 0) NIMO_LOG_E(kTag, "Failed to setup key context for CSR: %d", ret);
    }
    if(ret == 0) {
        NIMO_LOG_D(kTag, "Key context setup for CSR");
        mbedtls_x509write_csr_set_key(&csr, &pk);
        // Mbed TLS writes DER backwards from the end of the buffer and returns its length. No
        // random function is given because the opaque key signs through PSA, which has its own
        // generator.
        ret = mbedtls_x509write_csr_der(&csr, buffer, kCsrBufferSize, nullptr, nullptr);
        if(ret < 0) {
            NIMO_LOG_E(kTag, "Failed to generate CSR DER: %d", ret);
        } else {
            NIMO_LOG_D(kTag, "CSR DER generated successfully");
            length = static_cast<size_t>(ret);
        }
    }
    mbedtls_pk_free(&pk);
    mbedtls_x509write_csr_free(&csr);
    return length;
}

}  // namespace

extern "C" {

NimoHalCryptoStatus nimo_hal_crypto_storage_gen_asymmetric_pub_key(NimoHalCryptoKey* key) {
    nimo_check(key != nullptr && key->header.magic_number == NIMO_HAL_CRYPTO_KEY_MAGIC);
    nimo_check(is_private(key->header.type) && unwrapped(key));
    bool p256 = key->header.type == NimoHalCryptoKeyTypeEcdsaPriv256;
    nimo_check(key->header.size == (p256 ? 32 : 28));
    // Held until the public key is stored. The lock is recursive, so the record write inside
    // store_derived can take it again.
    StoreLock lock;
    psa_key_id_t id = 0;
    // PSA lets a public key be exported without the export usage, so the private copy is imported
    // without it.
    if(!psa_import_private(key, p256 ? 256 : 224, PSA_KEY_USAGE_SIGN_HASH | PSA_KEY_USAGE_VERIFY_HASH, &id)) {
        return NimoHalCryptoStatusFail;
    }
    uint8_t point[65] = {};
    // An uncompressed point is one prefix byte and two coordinates: 1 + 2 * 32 = 65 or 1 + 2 * 28
    // = 57.
    size_t point_size = p256 ? 65 : 57;
    bool exported = export_public(id, point, point_size);
    // Runs whether or not the export worked, so the imported private key does not outlive a
    // failure. If destroying fails, the public key is not stored.
    bool destroyed = psa_destroy(id);
    if(!exported || !destroyed) return NimoHalCryptoStatusFail;
    return store_derived(key, p256 ? NimoHalCryptoKeyTypeEcdsaPub256 : NimoHalCryptoKeyTypeEcdsaPub224, point,
                         point_size);
}

NimoHalCryptoStatus nimo_hal_crypto_storage_gen_csr_der_ecdsa256(NimoHalCryptoKey* key, const char* subject_name) {
    nimo_check(key != nullptr && subject_name != nullptr && key->header.magic_number == NIMO_HAL_CRYPTO_KEY_MAGIC);
    nimo_check(key->header.type == NimoHalCryptoKeyTypeEcdsaPriv256 && key->header.size == 32 && unwrapped(key));
    StoreLock lock;
    psa_key_id_t id = 0;
    // The sign-hash usage is what lets Mbed TLS sign the request with this key.
    if(!psa_import_private(key, 256, PSA_KEY_USAGE_SIGN_HASH | PSA_KEY_USAGE_VERIFY_HASH, &id)) {
        return NimoHalCryptoStatusFail;
    }
    auto* buffer = static_cast<uint8_t*>(calloc(1, kCsrBufferSize));
    size_t length = write_csr(id, subject_name, buffer);
    // The private copy is needed only for signing, so it goes before the result is looked at.
    bool destroyed = psa_destroy(id);
    NimoHalCryptoStatus status = NimoHalCryptoStatusFail;
    if(length > NIMO_HAL_CRYPTO_KEY_DATA_SIZE) {
        NIMO_LOG_E(kTag, "CSR of %lu bytes exceeds the record", static_cast<unsigned long>(length));
    } else if(length != 0 && destroyed) {
        // The request sits at the end of the buffer: one of 300 bytes starts at offset 2048 - 300
        // = 1748. A length of 0 means write_csr failed and has logged why, and the status stays
        // Fail.
        status = store_derived(key, NimoHalCryptoKeyTypeCsrDerEcdsa256, buffer + kCsrBufferSize - length, length);
    }
    free(buffer);
    return status;
}

}  // extern "C"
