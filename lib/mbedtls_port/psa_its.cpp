// PSA's storage back end. Every key the firmware gives PSA is volatile and
// the key store keeps its records itself; what PSA still writes is the
// bookkeeping of an operation on a wrapped key (a transaction record, kept
// while the operation runs), which lives here in RAM: after a reset there is
// no operation to recover, since the driver's keys were volatile too.
#include <string.h>

#include "psa/crypto.h"
#include "psa_crypto_its.h"

namespace {

struct Entry {
    bool used;
    psa_storage_uid_t uid;
    uint32_t size;
    uint8_t data[64];
};

Entry entries[2];

Entry* find(psa_storage_uid_t uid) {
    for(Entry& entry : entries) {
        if(entry.used && entry.uid == uid) return &entry;
    }
    return nullptr;
}

Entry* free_entry() {
    for(Entry& entry : entries) {
        if(!entry.used) return &entry;
    }
    return nullptr;
}

}  // namespace

extern "C" {

psa_status_t psa_its_get_info(psa_storage_uid_t uid, struct psa_storage_info_t* info) {
    const Entry* entry = find(uid);
    if(entry == nullptr) return PSA_ERROR_DOES_NOT_EXIST;
    info->size = entry->size;
    info->flags = 0;
    return PSA_SUCCESS;
}

psa_status_t psa_its_get(psa_storage_uid_t uid, uint32_t offset, uint32_t length, void* data, size_t* data_length) {
    const Entry* entry = find(uid);
    if(entry == nullptr) return PSA_ERROR_DOES_NOT_EXIST;
    if(offset > entry->size || length > entry->size - offset) return PSA_ERROR_INVALID_ARGUMENT;
    if(length != 0) memcpy(data, entry->data + offset, length);
    *data_length = length;
    return PSA_SUCCESS;
}

psa_status_t psa_its_set(psa_storage_uid_t uid, uint32_t length, const void* data, psa_storage_create_flags_t) {
    Entry* entry = find(uid);
    if(entry == nullptr) entry = free_entry();
    if(entry == nullptr || length > sizeof(entry->data)) return PSA_ERROR_INSUFFICIENT_STORAGE;
    entry->used = true;
    entry->uid = uid;
    entry->size = length;
    if(length != 0) memcpy(entry->data, data, length);
    return PSA_SUCCESS;
}

psa_status_t psa_its_remove(psa_storage_uid_t uid) {
    Entry* entry = find(uid);
    if(entry == nullptr) return PSA_ERROR_DOES_NOT_EXIST;
    memset(entry, 0, sizeof(*entry));
    return PSA_SUCCESS;
}

}  // extern "C"
