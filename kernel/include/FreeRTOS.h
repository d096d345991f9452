// Kernel layer: the subset of the kernel API that the firmware uses, with the
// kernel's own names and documented behaviour.
#ifndef INC_FREERTOS_H
#define INC_FREERTOS_H

#include <stddef.h>
#include <stdint.h>

#include "FreeRTOSConfig.h"
#include "portmacro.h"

#ifdef __cplusplus
extern "C" {
#endif

#define pdFALSE ((BaseType_t)0)
#define pdTRUE ((BaseType_t)1)
#define pdPASS pdTRUE
#define pdFAIL pdFALSE
#define errQUEUE_EMPTY ((BaseType_t)0)
#define errQUEUE_FULL ((BaseType_t)0)

#define pdMS_TO_TICKS(ms) ((TickType_t)(((uint64_t)(ms) * configTICK_RATE_HZ) / 1000u))

typedef void (*TaskFunction_t)(void*);

// Storage for statically created objects. Their layout is the kernel's own;
// callers only need their size and alignment.
typedef struct xSTATIC_TCB {
    void* pvDummy[24];
    uint32_t ulDummy[36];
} StaticTask_t;

typedef struct xSTATIC_QUEUE {
    void* pvDummy[16];
    uint32_t ulDummy[16];
} StaticQueue_t;
typedef StaticQueue_t StaticSemaphore_t;

typedef struct xSTATIC_EVENT_GROUP {
    void* pvDummy[8];
    uint32_t ulDummy[4];
} StaticEventGroup_t;

typedef struct xSTATIC_STREAM_BUFFER {
    void* pvDummy[8];
    uint32_t ulDummy[8];
} StaticStreamBuffer_t;

#ifdef __cplusplus
}
#endif

#endif
