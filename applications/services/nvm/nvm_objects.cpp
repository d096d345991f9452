// The store's calls with their arguments checked; the store takes the lock itself.
#include "applications/services/nvm/nvm_i.h"
#include "nimo/core/check.h"
#include "nvm3.h"

extern "C" {

bool nvm_exists(Nvm* nvm, uint32_t key, size_t* length) {
    nimo_check(nvm);
    uint32_t type = 0;
    size_t found = 0;
    // `length` is written only when the lookup succeeds, so after a false return the caller's
    // variable still holds its old value.
    if(nvm3_getObjectInfo(nvm3_defaultHandle, key, &type, &found) != ECODE_NVM3_OK) return false;
    if(length) *length = found;
    return true;
}

bool nvm_read(Nvm* nvm, uint32_t key, void* buffer, size_t length) {
    nimo_check(nvm);
    nimo_check(buffer);
    return nvm3_readData(nvm3_defaultHandle, key, buffer, length) == ECODE_NVM3_OK;
}

// Offset and length count bytes within the object: offset 4 with length 8 asks for bytes 4 to 11.
bool nvm_read_partial(Nvm* nvm, uint32_t key, void* buffer, size_t offset, size_t length) {
    nimo_check(nvm);
    nimo_check(buffer);
    return nvm3_readPartialData(nvm3_defaultHandle, key, buffer, offset, length) == ECODE_NVM3_OK;
}

bool nvm_write(Nvm* nvm, uint32_t key, const void* data, size_t length) {
    nimo_check(nvm);
    nimo_check(data);
    return nvm3_writeData(nvm3_defaultHandle, key, data, length) == ECODE_NVM3_OK;
}

bool nvm_read_counter(Nvm* nvm, uint32_t key, uint32_t* value) {
    nimo_check(nvm);
    nimo_check(value);
    return nvm3_readCounter(nvm3_defaultHandle, key, value) == ECODE_NVM3_OK;
}

bool nvm_write_counter(Nvm* nvm, uint32_t key, uint32_t value) {
    nimo_check(nvm);
    return nvm3_writeCounter(nvm3_defaultHandle, key, value) == ECODE_NVM3_OK;
}

// The increment is a single store operation under one hold of the lock. Built from
// nvm_read_counter and nvm_write_counter instead, two threads could both read 7 and both write 8,
// losing a count.
bool nvm_increment_counter(Nvm* nvm, uint32_t key, uint32_t* new_value) {
    nimo_check(nvm);
    return nvm3_incrementCounter(nvm3_defaultHandle, key, new_value) == ECODE_NVM3_OK;
}

bool nvm_delete(Nvm* nvm, uint32_t key) {
    nimo_check(nvm);
    return nvm3_deleteObject(nvm3_defaultHandle, key) == ECODE_NVM3_OK;
}

// As in the other calls, `nvm` is only checked for null; the operation itself goes to NVM3's
// default instance, so there is no per-handle data to limit the erase to.
bool nvm_erase_all(Nvm* nvm) {
    nimo_check(nvm);
    return nvm3_eraseAll(nvm3_defaultHandle) == ECODE_NVM3_OK;
}

}  // extern "C"
