// The calls: arguments checked, then the store's work under the lock hooks.
#include "nvm3.h"
#include "nvm3_store.h"

namespace {

nvm3_Handle default_handle;

// Held from the first line of each exported call to its return, so early returns release it too.
// The helpers in this namespace take no lock of their own: the hooks must not nest, so a helper
// that locked would break its callers.
class Lock {
public:
    Lock() { nvm3_lockBegin(); }
    ~Lock() { nvm3_lockEnd(); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
};

// Run under the lock, before any other use of the handle. A larger key must stop here because the
// record's first word holds the kind right above the key: 0x100000 written as data would decode as
// a counter under key 0.
Ecode_t check(nvm3_Handle_t* handle, nvm3_ObjectKey_t key) {
    if(handle == nullptr) return ECODE_NVM3_ERR_PARAMETER;
    if(!handle->store.opened()) return ECODE_NVM3_ERR_NOT_OPENED;
    return key > NVM3_KEY_MAX ? ECODE_NVM3_ERR_KEY_INVALID : ECODE_NVM3_OK;
}

// The key's object, when it has one.
Ecode_t find_object(nvm3::Store& store, nvm3_ObjectKey_t key, nvm3::Record* record) {
    // A deletion is itself a record, so the store can find one for a key that no longer has an
    // object.
    if(!store.find(key, record) || record->head.kind == nvm3::Kind::Deleted) return ECODE_NVM3_ERR_KEY_NOT_FOUND;
    return ECODE_NVM3_OK;
}

// On a mismatch the error follows from the kind asked for, not the kind found.
Ecode_t find_kind(nvm3::Store& store, nvm3_ObjectKey_t key, nvm3::Kind kind, nvm3::Record* record) {
    Ecode_t status = find_object(store, key, record);
    if(status != ECODE_NVM3_OK || record->head.kind == kind) return status;
    return kind == nvm3::Kind::Data ? ECODE_NVM3_ERR_OBJECT_IS_NOT_DATA : ECODE_NVM3_ERR_OBJECT_IS_NOT_A_COUNTER;
}

Ecode_t read_range(nvm3_Handle_t* handle, nvm3_ObjectKey_t key, void* value, size_t offset, size_t length) {
    Ecode_t status = check(handle, key);
    if(status != ECODE_NVM3_OK) return status;
    if(value == nullptr && length > 0) return ECODE_NVM3_ERR_PARAMETER;
    nvm3::Record record;
    status = find_kind(handle->store, key, nvm3::Kind::Data, &record);
    if(status != ECODE_NVM3_OK) return status;
    // Testing the offset first keeps the subtraction from wrapping, and no sum of offset and
    // length can overflow. With 10 bytes stored, offset 8 allows 2 bytes; offset 10 allows only an
    // empty read.
    if(offset > record.value || length > record.value - offset) return ECODE_NVM3_ERR_READ_DATA_SIZE;
    return handle->store.read(record, offset, {static_cast<uint8_t*>(value), length});
}

// Expects the lock held and the key checked. The count travels in the record's second word, so the
// record has no data words and takes 12 bytes.
Ecode_t write_counter(nvm3_Handle_t* handle, nvm3_ObjectKey_t key, uint32_t value) {
    return handle->store.append(key, nvm3::Kind::Counter, value, {});
}

}  // namespace

extern "C" {

nvm3_Handle_t* nvm3_defaultHandle = &default_handle;

Ecode_t nvm3_initDefault(void) {
    Lock lock;
    // Mounting closes the store first, so after a failed one the other calls answer
    // ECODE_NVM3_ERR_NOT_OPENED.
    return default_handle.store.mount();
}

Ecode_t nvm3_getObjectInfo(nvm3_Handle_t* handle, nvm3_ObjectKey_t key, uint32_t* type, size_t* length) {
    Lock lock;
    Ecode_t status = check(handle, key);
    if(status != ECODE_NVM3_OK) return status;
    if(type == nullptr || length == nullptr) return ECODE_NVM3_ERR_PARAMETER;
    nvm3::Record record;
    status = find_object(handle->store, key, &record);
    if(status != ECODE_NVM3_OK) return status;
    // A counter's record.value is its count, so its length has to come from the type.
    bool counter = record.head.kind == nvm3::Kind::Counter;
    *type = counter ? NVM3_OBJECTTYPE_COUNTER : NVM3_OBJECTTYPE_DATA;
    *length = counter ? sizeof(uint32_t) : record.value;
    return ECODE_NVM3_OK;
}

Ecode_t nvm3_readData(nvm3_Handle_t* handle, nvm3_ObjectKey_t key, void* value, size_t length) {
    Lock lock;
    return read_range(handle, key, value, 0, length);
}

Ecode_t nvm3_readPartialData(nvm3_Handle_t* handle, nvm3_ObjectKey_t key, void* value, size_t offset,
                             size_t length) {
    Lock lock;
    return read_range(handle, key, value, offset, length);
}

Ecode_t nvm3_writeData(nvm3_Handle_t* handle, nvm3_ObjectKey_t key, const void* value, size_t length) {
    Lock lock;
    Ecode_t status = check(handle, key);
    if(status != ECODE_NVM3_OK) return status;
    if(value == nullptr && length > 0) return ECODE_NVM3_ERR_PARAMETER;
    // 4092 bytes are 1023 data words, the most the 10-bit field of the first word can hold.
    if(length > NVM3_MAX_OBJECT_SIZE) return ECODE_NVM3_ERR_WRITE_DATA_SIZE;
    // The exact length is stored beside the data because the first word counts whole words only: 5
    // bytes take 2 words, the last padded.
    return handle->store.append(key, nvm3::Kind::Data, static_cast<uint32_t>(length),
                                {static_cast<const uint8_t*>(value), length});
}

Ecode_t nvm3_readCounter(nvm3_Handle_t* handle, nvm3_ObjectKey_t key, uint32_t* value) {
    Lock lock;
    Ecode_t status = check(handle, key);
    if(status != ECODE_NVM3_OK) return status;
    if(value == nullptr) return ECODE_NVM3_ERR_PARAMETER;
    nvm3::Record record;
    status = find_kind(handle->store, key, nvm3::Kind::Counter, &record);
    if(status == ECODE_NVM3_OK) *value = record.value;
    return status;
}

Ecode_t nvm3_writeCounter(nvm3_Handle_t* handle, nvm3_ObjectKey_t key, uint32_t value) {
    Lock lock;
    Ecode_t status = check(handle, key);
    return status == ECODE_NVM3_OK ? write_counter(handle, key, value) : status;
}

// Read and write share one lock, so two threads cannot both start from the same count. A missing
// counter is reported, not created.
Ecode_t nvm3_incrementCounter(nvm3_Handle_t* handle, nvm3_ObjectKey_t key, uint32_t* new_value) {
    Lock lock;
    Ecode_t status = check(handle, key);
    if(status != ECODE_NVM3_OK) return status;
    nvm3::Record record;
    status = find_kind(handle->store, key, nvm3::Kind::Counter, &record);
    if(status == ECODE_NVM3_OK) status = write_counter(handle, key, record.value + 1);
    // Set only once the new count is stored; 0xFFFFFFFF is followed by 0.
    if(status == ECODE_NVM3_OK && new_value != nullptr) *new_value = record.value + 1;
    return status;
}

Ecode_t nvm3_deleteObject(nvm3_Handle_t* handle, nvm3_ObjectKey_t key) {
    Lock lock;
    Ecode_t status = check(handle, key);
    if(status != ECODE_NVM3_OK) return status;
    nvm3::Record record;
    status = find_object(handle->store, key, &record);
    // Deleting appends a record too, so it needs room in the store. A second delete finds that
    // record and answers ECODE_NVM3_ERR_KEY_NOT_FOUND without writing.
    return status == ECODE_NVM3_OK ? handle->store.append(key, nvm3::Kind::Deleted, 0, {}) : status;
}

Ecode_t nvm3_eraseAll(nvm3_Handle_t* handle) {
    Lock lock;
    // No key is involved; the lowest one passes the range test and leaves the handle and opened
    // tests.
    Ecode_t status = check(handle, NVM3_KEY_MIN);
    return status == ECODE_NVM3_OK ? handle->store.erase_all() : status;
}

}  // extern "C"
