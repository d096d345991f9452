/*
 * Normal and recursive mutexes over a statically created kernel semaphore, kept in one heap block
 * with their type and event loop link. The type recorded at creation selects the matching kernel
 * take and give from then on. A successful acquire notifies Out, a successful release In.
 * MutexLock ties such a pair to a scope and treats a failure of either as fatal.
 */
#include "nimo/core/mutex.h"

#include <stdlib.h>

#include "FreeRTOS.h"
#include "cortex_m.h"
#include "nimo/core/check.h"
#include "nimo/core/event_loop_link.h"
#include "semphr.h"

struct NimoMutex {
    StaticSemaphore_t container;  // first: the kernel handle is the mutex's address
    NimoMutexType type;           // the kernel's object does not tell its kind through the API
    NimoEventLoopLink link;
};

namespace {

SemaphoreHandle_t handle(NimoMutex* mutex) {
    return reinterpret_cast<SemaphoreHandle_t>(&mutex->container);
}

// True in handler mode only: a thread that has merely masked interrupts still counts as a thread
// here, unlike in the message queue.
bool in_exception() {
    return cm_get_ipsr() != 0;
}

SemaphoreHandle_t create(NimoMutex* mutex, NimoMutexType type) {
    switch(type) {
    case NimoMutexTypeNormal:
        return xSemaphoreCreateMutexStatic(&mutex->container);
    case NimoMutexTypeRecursive:
        return xSemaphoreCreateRecursiveMutexStatic(&mutex->container);
    }
    nimo_crash(NIMO_CRASH_CODE_FATAL);
}

NimoStatus failure(uint32_t timeout) {
    return timeout != 0 ? NimoStatusErrorTimeout : NimoStatusErrorResource;
}

}  // namespace

extern "C" {

NimoMutex* nimo_mutex_alloc(NimoMutexType type) {
    nimo_check(!in_exception());
    auto* mutex = static_cast<NimoMutex*>(calloc(1, sizeof(NimoMutex)));
    SemaphoreHandle_t created = create(mutex, type);
    nimo_check(created == handle(mutex));
    mutex->type = type;
    return mutex;
}

void nimo_mutex_free(NimoMutex* mutex) {
    nimo_check(mutex);
    nimo_check(!in_exception());
    nimo_check(mutex->link.item_in == nullptr && mutex->link.item_out == nullptr);
    vSemaphoreDelete(handle(mutex));
    free(mutex);
}

NimoStatus nimo_mutex_acquire(NimoMutex* mutex, uint32_t timeout) {
    nimo_check(mutex);
    if(in_exception()) return NimoStatusErrorISR;
    // The recursive take lets the owner in again and counts it: taken twice, the mutex needs two
    // releases. With the plain take an owner would wait for itself.
    BaseType_t taken = mutex->type == NimoMutexTypeRecursive ? xSemaphoreTakeRecursive(handle(mutex), timeout)
                                                             : xSemaphoreTake(handle(mutex), timeout);
    if(taken != pdPASS) return failure(timeout);
    nimo_event_loop_link_notify(&mutex->link, NimoEventLoopEventOut);
    return NimoStatusOk;
}

NimoStatus nimo_mutex_release(NimoMutex* mutex) {
    nimo_check(mutex);
    if(in_exception()) return NimoStatusErrorISR;
    BaseType_t given = mutex->type == NimoMutexTypeRecursive ? xSemaphoreGiveRecursive(handle(mutex))
                                                             : xSemaphoreGive(handle(mutex));
    // A recursive give fails when the caller is not the holder, a plain one when the mutex is not
    // taken.
    if(given != pdPASS) return NimoStatusErrorResource;
    nimo_event_loop_link_notify(&mutex->link, NimoEventLoopEventIn);
    return NimoStatusOk;
}

// Null when nobody holds the mutex; unless the caller is the owner, the answer may be outdated on
// return.
NimoThreadId nimo_mutex_get_owner(NimoMutex* mutex) {
    nimo_check(mutex);
    return in_exception() ? xSemaphoreGetMutexHolderFromISR(handle(mutex)) : xSemaphoreGetMutexHolder(handle(mutex));
}

}  // extern "C"

namespace nimo {

MutexLock::MutexLock(NimoMutex* mutex) : mutex_(mutex) {
    // The wait has no limit, so what remains to fail is a call from an exception, which acquire
    // refuses.
    nimo_check(nimo_mutex_acquire(mutex_, NimoWaitForever) == NimoStatusOk);
}

MutexLock::~MutexLock() {
    nimo_check(nimo_mutex_release(mutex_) == NimoStatusOk);
}

}  // namespace nimo
