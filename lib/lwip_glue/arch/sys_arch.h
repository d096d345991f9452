// lwIP's operating-system types on the system core: each wraps one core
// object, and a null object is lwIP's "invalid".
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct NimoMutex NimoMutex;
typedef struct NimoMessageQueue NimoMessageQueue;
typedef struct NimoSemaphore NimoSemaphore;
typedef struct NimoThread NimoThread;

typedef struct {
    NimoMutex* mut;
} sys_mutex_t;

// Elements are one pointer each.
typedef struct {
    NimoMessageQueue* mbx;
} sys_mbox_t;

typedef struct {
    NimoSemaphore* sem;
} sys_sem_t;

typedef struct {
    NimoThread* thread;
    void (*function)(void* arg);  // lwIP's thread function
    void* arg;
} ThreadWrapper;

typedef ThreadWrapper* sys_thread_t;

#ifdef __cplusplus
}
#endif

#define sys_mutex_valid(mutex) ((mutex)->mut != NULL)
#define sys_mutex_set_invalid(mutex) ((mutex)->mut = NULL)
#define sys_mbox_valid(mbox) ((mbox)->mbx != NULL)
#define sys_mbox_set_invalid(mbox) ((mbox)->mbx = NULL)
#define sys_sem_valid(semaphore) ((semaphore)->sem != NULL)
#define sys_sem_set_invalid(semaphore) ((semaphore)->sem = NULL)
