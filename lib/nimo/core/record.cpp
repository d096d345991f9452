#include "nimo/core/record.h"

#include <stdlib.h>
#include <string.h>

#include <new>

#include "nimo/core/check.h"

namespace {

// Bit 0 of an entry's flag: the record has been created.
constexpr uint32_t kReadyFlag = 1u;

void check_arguments(const char* name) {
    nimo_check(nimo_record);
    nimo_check(name);
}

// The registry keeps its own copy: callers may build names in temporary buffers.
const char* copy_name(const char* name) {
    size_t size = strlen(name) + 1;
    return static_cast<const char*>(memcpy(malloc(size), name, size));
}

// Whichever of create and open comes first makes the entry. Called with the registry locked.
NimoRecordData* nimo_record_data_get_or_create(const char* name) {
    if(NimoRecordData* entry = nimo_record->records.find(name)) return entry;
    NimoRecordData fresh{nimo_event_flag_alloc(), nullptr, 0};
    return &nimo_record->records.set(copy_name(name), fresh);
}

}  // namespace

extern "C" {

NimoRecord* nimo_record = nullptr;

void nimo_record_init(void) {
    void* block = malloc(sizeof(NimoRecord));
    nimo_record = new(block) NimoRecord{nimo_mutex_alloc(NimoMutexTypeNormal), {}};
}

void nimo_record_create(const char* name, void* data) {
    check_arguments(name);
    nimo::MutexLock lock(nimo_record->mutex);
    NimoRecordData* entry = nimo_record_data_get_or_create(name);
    nimo_check(entry->data == nullptr);
    entry->data = data;
    nimo_event_flag_set(entry->flags, kReadyFlag);
}

void* nimo_record_open(const char* name) {
    check_arguments(name);
    NimoRecordData* entry = nullptr;
    {
        nimo::MutexLock lock(nimo_record->mutex);
        entry = nimo_record_data_get_or_create(name);
        entry->holders_count++;
    }
    // Outside the registry lock, so that a waiting opener holds up no other record.
    uint32_t ready = nimo_event_flag_wait(entry->flags, kReadyFlag, NimoFlagWaitAny | NimoFlagNoClear, NimoWaitForever);
    nimo_check(ready == kReadyFlag);
    return entry->data;
}

void nimo_record_close(const char* name) {
    check_arguments(name);
    nimo::MutexLock lock(nimo_record->mutex);
    NimoRecordData* entry = nimo_record->records.find(name);
    nimo_check(entry);
    // More closes than opens would wrap the count round to a huge number of holders.
    nimo_check(entry->holders_count > 0);
    entry->holders_count--;
}

bool nimo_record_exists(const char* name) {
    check_arguments(name);
    nimo::MutexLock lock(nimo_record->mutex);
    NimoRecordData* entry = nimo_record->records.find(name);
    return entry && nimo_event_flag_wait(entry->flags, kReadyFlag, NimoFlagWaitAny | NimoFlagNoClear, 0) == kReadyFlag;
}

}  // extern "C"
