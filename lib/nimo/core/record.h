// Records: the service directory. A service publishes its main object under a
// fixed name; whoever opens the name waits until it is published.
#pragma once

#include <stdbool.h>
#include <stddef.h>

#include "nimo/core/event_flag.h"
#include "nimo/core/mutex.h"

#ifdef __cplusplus
#include "containers/dict.h"

extern "C" {
#endif

typedef struct {
    NimoEventFlag* flags;  // the ready bit is set once the record is created
    void* data;            // the published object; null until created, and may stay null
    size_t holders_count;  // opens not yet closed
} NimoRecordData;

typedef struct NimoRecord NimoRecord;

// The registry, made by nimo_record_init.
extern NimoRecord* nimo_record;

void nimo_record_init(void);
// Publishes `data` under `name` (copied) and wakes everyone waiting for it.
void nimo_record_create(const char* name, void* data);
// Waits without limit until `name` is published; the caller holds it until it closes it.
void* nimo_record_open(const char* name);
void nimo_record_close(const char* name);
// Whether `name` has been published; never waits, and holds nothing.
bool nimo_record_exists(const char* name);

#ifdef __cplusplus
}

struct NimoRecord {
    NimoMutex* mutex;  // guards the dictionary and every entry's fields
    nimo::Dict<const char*, NimoRecordData, nimo::TextHash, nimo::TextEqual> records;
};
#endif
