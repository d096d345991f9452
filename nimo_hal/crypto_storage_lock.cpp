// The store's one lock: record writes, raw writes and erases from any thread
// (the command line, the backup worker, Matter) take it, so that two writers
// never find the same free slot.
#include "nimo/core/check.h"
#include "nimo_hal/crypto_storage_i.h"

namespace nimo_hal_crypto_storage {

namespace {

NimoMutex* store_lock = nullptr;

}  // namespace

void lock_init() {
    nimo_check(store_lock == nullptr);
    store_lock = nimo_mutex_alloc(NimoMutexTypeRecursive);
}

StoreLock::StoreLock() {
    nimo_check(store_lock != nullptr);
    nimo_check(nimo_mutex_acquire(store_lock, NimoWaitForever) == NimoStatusOk);
}

StoreLock::~StoreLock() {
    nimo_check(nimo_mutex_release(store_lock) == NimoStatusOk);
}

}  // namespace nimo_hal_crypto_storage
