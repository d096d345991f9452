// PSA's persistent storage back end. Every key the firmware gives PSA is
// volatile and the key store keeps its records itself, so there is nothing to
// keep: nothing is ever found, and nothing can be stored.
#include "psa/crypto.h"
#include "psa_crypto_its.h"

extern "C" {

psa_status_t psa_its_get_info(psa_storage_uid_t, struct psa_storage_info_t*) {
    return PSA_ERROR_DOES_NOT_EXIST;
}

psa_status_t psa_its_get(psa_storage_uid_t, uint32_t, uint32_t, void*, size_t*) {
    return PSA_ERROR_DOES_NOT_EXIST;
}

psa_status_t psa_its_set(psa_storage_uid_t, uint32_t, const void*, psa_storage_create_flags_t) {
    return PSA_ERROR_INSUFFICIENT_STORAGE;
}

psa_status_t psa_its_remove(psa_storage_uid_t) {
    return PSA_ERROR_DOES_NOT_EXIST;
}

}  // extern "C"
