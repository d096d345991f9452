// NVM3: numbered objects in the chip's internal flash that survive resets
// and power loss. An object is a data object (0 to 4092 bytes) or a 32-bit
// counter, under a key of 20 bits (0 to 0xFFFFF). Every call returns
// ECODE_NVM3_OK (0) or one of the errors below.
//
// The store is log-structured: every write appends a new version of its
// object, sealed by a check value written last, and the newest complete
// version of each object is the one read. When the flash fills, the page
// with the least live data is repacked into an erased page. A power loss at
// any instant leaves every object at its value before or after the call that
// was running, never lost and never mixed, and the next start-up finishes or
// undoes an interrupted repack.
//
// The firmware provides the lock hooks nvm3_lockBegin and nvm3_lockEnd: the
// store calls them around each of its operations (never nested), which
// serialises callers from any thread. Calls may block for as long as the
// flash takes (a repack erases pages, about 60 ms each).
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t Ecode_t;
typedef uint32_t nvm3_ObjectKey_t;

#define ECODE_NVM3_OK ((Ecode_t)0)
#define ECODE_NVM3_ERR_NOT_OPENED ((Ecode_t)0x000E0001)            // nvm3_initDefault has not succeeded
#define ECODE_NVM3_ERR_PARAMETER ((Ecode_t)0x000E0002)             // a null handle or buffer
#define ECODE_NVM3_ERR_KEY_INVALID ((Ecode_t)0x000E0003)           // a key beyond 20 bits
#define ECODE_NVM3_ERR_KEY_NOT_FOUND ((Ecode_t)0x000E0004)         // no such object
#define ECODE_NVM3_ERR_OBJECT_IS_NOT_DATA ((Ecode_t)0x000E0005)    // a data call on a counter
#define ECODE_NVM3_ERR_OBJECT_IS_NOT_A_COUNTER ((Ecode_t)0x000E0006)  // a counter call on a data object
#define ECODE_NVM3_ERR_WRITE_DATA_SIZE ((Ecode_t)0x000E0007)       // more than NVM3_MAX_OBJECT_SIZE bytes
#define ECODE_NVM3_ERR_READ_DATA_SIZE ((Ecode_t)0x000E0008)        // a read beyond the object's end
#define ECODE_NVM3_ERR_STORAGE_FULL ((Ecode_t)0x000E0009)          // no room even after a repack
#define ECODE_NVM3_ERR_WRITE_FAILED ((Ecode_t)0x000E000A)          // the flash refused a program
#define ECODE_NVM3_ERR_ERASE_FAILED ((Ecode_t)0x000E000B)          // the flash refused an erase
#define ECODE_NVM3_ERR_READ_FAILED ((Ecode_t)0x000E000C)           // the flash refused a read

#define NVM3_OBJECTTYPE_DATA 0u
#define NVM3_OBJECTTYPE_COUNTER 1u

#define NVM3_KEY_MIN 0u
#define NVM3_KEY_MAX 0xFFFFFu
#define NVM3_MAX_OBJECT_SIZE 4092u

// The default instance: where it lives and what it holds.
#define NVM3_DEFAULT_NVM_ADDRESS 0x083F5000u
#define NVM3_DEFAULT_NVM_SIZE 40960u  // ten 4096-byte flash pages
#define NVM3_DEFAULT_CACHE_SIZE 200u  // objects whose place is kept in RAM; others are looked up in flash
#define NVM3_DEFAULT_MAX_OBJECT_SIZE NVM3_MAX_OBJECT_SIZE
#define NVM3_DEFAULT_REPACK_HEADROOM 0u  // a repack runs only when a write finds no room

typedef struct nvm3_Handle nvm3_Handle_t;
extern nvm3_Handle_t* nvm3_defaultHandle;

// Opens the default instance: reads the whole store, completes or undoes an
// interrupted repack and erases pages left half written. Again later: reads it afresh.
Ecode_t nvm3_initDefault(void);

// The object's type (NVM3_OBJECTTYPE_*) and its length (data bytes, or 4 for a counter).
Ecode_t nvm3_getObjectInfo(nvm3_Handle_t* handle, nvm3_ObjectKey_t key, uint32_t* type, size_t* length);
// The first `length` bytes of a data object (at most its length).
Ecode_t nvm3_readData(nvm3_Handle_t* handle, nvm3_ObjectKey_t key, void* value, size_t length);
// `length` bytes from `offset`, all within the object.
Ecode_t nvm3_readPartialData(nvm3_Handle_t* handle, nvm3_ObjectKey_t key, void* value, size_t offset,
                             size_t length);
// Creates or replaces a data object (an object of the key's other kind included).
Ecode_t nvm3_writeData(nvm3_Handle_t* handle, nvm3_ObjectKey_t key, const void* value, size_t length);
Ecode_t nvm3_readCounter(nvm3_Handle_t* handle, nvm3_ObjectKey_t key, uint32_t* value);
// Creates or replaces a counter object.
Ecode_t nvm3_writeCounter(nvm3_Handle_t* handle, nvm3_ObjectKey_t key, uint32_t value);
// Adds 1 (modulo 2^32) to an existing counter; `new_value` may be null.
Ecode_t nvm3_incrementCounter(nvm3_Handle_t* handle, nvm3_ObjectKey_t key, uint32_t* new_value);
Ecode_t nvm3_deleteObject(nvm3_Handle_t* handle, nvm3_ObjectKey_t key);
// Deletes every object: every page of the store is erased.
Ecode_t nvm3_eraseAll(nvm3_Handle_t* handle);

// Defined by the firmware.
void nvm3_lockBegin(void);
void nvm3_lockEnd(void);

#ifdef __cplusplus
}
#endif
