// The NVM service: one shared, thread-safe key/value store in flash (NVM3)
// for the whole firmware. Objects are data (up to 4092 bytes) or 32-bit
// counters under 20-bit keys. Open the record "nvm" for the handle; it
// exists once the store is mounted.
//
// Keys of the firmware:
//   0x10001            BLE bonding data of the peer (116 bytes)
//   0x87200-0x876FF    Matter configuration, counters (0x87400 + n) and key-value store
//   0x10000, 0xFFFFF   the storage self-test (nvm_test): its data and counter objects
//
// Every call returns true when the store reported success and false for any
// failure (missing object, wrong kind or length, full store); a null handle,
// buffer or out pointer where one is required is a check failure.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_NVM "nvm"

typedef struct Nvm Nvm;

// True for data and counter objects; `length` (may be null) gets the object's length.
bool nvm_exists(Nvm* nvm, uint32_t key, size_t* length);
// The object's first `length` bytes.
bool nvm_read(Nvm* nvm, uint32_t key, void* buffer, size_t length);
bool nvm_read_partial(Nvm* nvm, uint32_t key, void* buffer, size_t offset, size_t length);
// Creates or replaces a data object; `data` must be set even for length 0.
bool nvm_write(Nvm* nvm, uint32_t key, const void* data, size_t length);
bool nvm_read_counter(Nvm* nvm, uint32_t key, uint32_t* value);
bool nvm_write_counter(Nvm* nvm, uint32_t key, uint32_t value);
// `new_value` may be null.
bool nvm_increment_counter(Nvm* nvm, uint32_t key, uint32_t* new_value);
bool nvm_delete(Nvm* nvm, uint32_t key);
// Every object of every user: the BLE bond and all Matter state too.
bool nvm_erase_all(Nvm* nvm);

// The last start-up hook: waits for the Wi-Fi service, mounts the store and publishes "nvm".
void nvm_on_system_start(void);

#ifdef __cplusplus
}
#endif
