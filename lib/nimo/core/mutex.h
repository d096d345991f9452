// NimoMutex: a kernel mutex, normal or recursive, with priority inheritance.
#pragma once

#include <stdint.h>

#include "nimo/core/common.h"
#include "nimo/core/thread.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct NimoMutex NimoMutex;

typedef enum : uint32_t {
    NimoMutexTypeNormal = 0,
    NimoMutexTypeRecursive = 1,
} NimoMutexType;

NimoMutex* nimo_mutex_alloc(NimoMutexType type);
void nimo_mutex_free(NimoMutex* mutex);
// Not from interrupts (NimoStatusErrorISR there).
NimoStatus nimo_mutex_acquire(NimoMutex* mutex, uint32_t timeout);
NimoStatus nimo_mutex_release(NimoMutex* mutex);
// The holding thread, or null when the mutex is free.
NimoThreadId nimo_mutex_get_owner(NimoMutex* mutex);

#ifdef __cplusplus
}

namespace nimo {

// Holds a mutex for the lifetime of the guard; the mutex must be usable, so a
// failed acquire or release is a check failure.
class MutexLock {
public:
    explicit MutexLock(NimoMutex* mutex);
    ~MutexLock();
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    NimoMutex* mutex_;
};

}  // namespace nimo
#endif
