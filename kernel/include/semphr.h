// Semaphores and mutexes: queues without payload.
#ifndef SEMAPHORE_H
#define SEMAPHORE_H

#include "queue.h"

// The same handle type as a queue's, so the compiler does not tell the two apart.
typedef QueueHandle_t SemaphoreHandle_t;

// Giving does not wait: a semaphore already at its maximum makes the give fail at once.
#define semGIVE_BLOCK_TIME ((TickType_t)0u)

// One slot of zero bytes, hence no storage. It starts empty, so a take blocks until the first
// give.
#define xSemaphoreCreateBinaryStatic(buffer) \
    xQueueGenericCreateStatic(1, 0, NULL, (buffer), queueQUEUE_TYPE_BINARY_SEMAPHORE)
#define xSemaphoreCreateCountingStatic(max, initial, buffer) \
    xQueueCreateCountingSemaphoreStatic((max), (initial), (buffer))
// Starts out available, unlike the binary semaphore, and lends its holder the priority of a more
// urgent waiter. The task that took it must give it back.
#define xSemaphoreCreateMutexStatic(buffer) xQueueCreateMutexStatic(queueQUEUE_TYPE_MUTEX, (buffer))
#define xSemaphoreCreateRecursiveMutexStatic(buffer) \
    xQueueCreateMutexStatic(queueQUEUE_TYPE_RECURSIVE_MUTEX, (buffer))
#define xSemaphoreTake(sem, ticks) xQueueSemaphoreTake((sem), (ticks))
#define xSemaphoreGive(sem) xQueueGenericSend((QueueHandle_t)(sem), NULL, semGIVE_BLOCK_TIME, queueSEND_TO_BACK)
#define xSemaphoreTakeRecursive(mutex, ticks) xQueueTakeMutexRecursive((mutex), (ticks))
#define xSemaphoreGiveRecursive(mutex) xQueueGiveMutexRecursive((mutex))
#define xSemaphoreGiveFromISR(sem, woken) xQueueGiveFromISR((QueueHandle_t)(sem), (woken))
// A NULL buffer will do because the items have no size.
#define xSemaphoreTakeFromISR(sem, woken) xQueueReceiveFromISR((QueueHandle_t)(sem), NULL, (woken))
#define uxSemaphoreGetCount(sem) uxQueueMessagesWaiting((QueueHandle_t)(sem))
#define uxSemaphoreGetCountFromISR(sem) uxQueueMessagesWaitingFromISR((QueueHandle_t)(sem))
#define xSemaphoreGetMutexHolder(sem) xQueueGetMutexHolder((sem))
#define xSemaphoreGetMutexHolderFromISR(sem) xQueueGetMutexHolderFromISR((sem))
#define vSemaphoreDelete(sem) vQueueDelete((QueueHandle_t)(sem))

#endif
