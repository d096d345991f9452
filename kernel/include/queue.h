// Queues, and the queue forms behind semaphores and mutexes.
#ifndef INC_QUEUE_H
#define INC_QUEUE_H

#include "task.h"

#ifdef __cplusplus
extern "C" {
#endif

// Left incomplete, so callers can hold a handle but not reach into the queue.
struct QueueDefinition;
typedef struct QueueDefinition* QueueHandle_t;

// Values for xCopyPosition in the generic send calls; the send macros below choose them.
#define queueSEND_TO_BACK ((BaseType_t)0)
#define queueSEND_TO_FRONT ((BaseType_t)1)
// Replaces the item already there instead of waiting for room; meant for queues of length one.
#define queueOVERWRITE ((BaseType_t)2)

// Tells the kernel which kind of object is built on the queue; the creation macros here and in
// semphr.h pass it.
#define queueQUEUE_TYPE_BASE ((uint8_t)0u)
#define queueQUEUE_TYPE_MUTEX ((uint8_t)1u)
#define queueQUEUE_TYPE_COUNTING_SEMAPHORE ((uint8_t)2u)
#define queueQUEUE_TYPE_BINARY_SEMAPHORE ((uint8_t)3u)
#define queueQUEUE_TYPE_RECURSIVE_MUTEX ((uint8_t)4u)

// The storage must hold uxQueueLength * uxItemSize bytes, 32 for 8 items of 4 bytes, and must
// outlive the queue, as must pxStaticQueue.
QueueHandle_t xQueueGenericCreateStatic(UBaseType_t uxQueueLength, UBaseType_t uxItemSize,
                                        uint8_t* pucQueueStorage, StaticQueue_t* pxStaticQueue,
                                        uint8_t ucQueueType);
// Copies the item in, so the caller may reuse its own buffer afterwards. With zero ticks a full
// queue fails at once.
BaseType_t xQueueGenericSend(QueueHandle_t xQueue, const void* pvItemToQueue, TickType_t xTicksToWait,
                             BaseType_t xCopyPosition);
// Does not block. Sets the woken flag to pdTRUE when a more urgent task became ready but does not
// set it to pdFALSE, so initialise it first and request a switch at the end of the handler.
BaseType_t xQueueGenericSendFromISR(QueueHandle_t xQueue, const void* pvItemToQueue,
                                    BaseType_t* pxHigherPriorityTaskWoken, BaseType_t xCopyPosition);
// For semaphores, which carry no data; not for mutexes, since an interrupt cannot be their holder.
BaseType_t xQueueGiveFromISR(QueueHandle_t xQueue, BaseType_t* pxHigherPriorityTaskWoken);
BaseType_t xQueueReceive(QueueHandle_t xQueue, void* pvBuffer, TickType_t xTicksToWait);
// Copies the front item out but leaves it in the queue, so the next receive gets the same one.
BaseType_t xQueuePeek(QueueHandle_t xQueue, void* pvBuffer, TickType_t xTicksToWait);
BaseType_t xQueueReceiveFromISR(QueueHandle_t xQueue, void* pvBuffer, BaseType_t* pxHigherPriorityTaskWoken);
BaseType_t xQueueSemaphoreTake(QueueHandle_t xQueue, TickType_t xTicksToWait);
UBaseType_t uxQueueMessagesWaiting(QueueHandle_t xQueue);
UBaseType_t uxQueueMessagesWaitingFromISR(QueueHandle_t xQueue);
UBaseType_t uxQueueSpacesAvailable(QueueHandle_t xQueue);
// Discards the queued items; xNewQueue is pdFALSE for a queue already in use, as xQueueReset()
// passes it.
BaseType_t xQueueGenericReset(QueueHandle_t xQueue, BaseType_t xNewQueue);
void vQueueDelete(QueueHandle_t xQueue);

QueueHandle_t xQueueCreateMutexStatic(uint8_t ucQueueType, StaticQueue_t* pxStaticQueue);
QueueHandle_t xQueueCreateCountingSemaphoreStatic(UBaseType_t uxMaxCount, UBaseType_t uxInitialCount,
                                                  StaticQueue_t* pxStaticQueue);
// The holder may take it again without blocking, and must give it back as many times as it took
// it.
BaseType_t xQueueTakeMutexRecursive(QueueHandle_t xMutex, TickType_t xTicksToWait);
BaseType_t xQueueGiveMutexRecursive(QueueHandle_t xMutex);
TaskHandle_t xQueueGetMutexHolder(QueueHandle_t xSemaphore);
TaskHandle_t xQueueGetMutexHolderFromISR(QueueHandle_t xSemaphore);

#define xQueueCreateStatic(length, size, storage, buffer) \
    xQueueGenericCreateStatic((length), (size), (storage), (buffer), queueQUEUE_TYPE_BASE)
#define xQueueSend(q, item, ticks) xQueueGenericSend((q), (item), (ticks), queueSEND_TO_BACK)
#define xQueueSendToBack(q, item, ticks) xQueueGenericSend((q), (item), (ticks), queueSEND_TO_BACK)
#define xQueueSendToFront(q, item, ticks) xQueueGenericSend((q), (item), (ticks), queueSEND_TO_FRONT)
// Zero ticks are enough, as overwriting does not wait for space.
#define xQueueOverwrite(q, item) xQueueGenericSend((q), (item), 0, queueOVERWRITE)
#define xQueueSendFromISR(q, item, woken) xQueueGenericSendFromISR((q), (item), (woken), queueSEND_TO_BACK)
#define xQueueSendToBackFromISR(q, item, woken) xQueueGenericSendFromISR((q), (item), (woken), queueSEND_TO_BACK)
#define xQueueSendToFrontFromISR(q, item, woken) xQueueGenericSendFromISR((q), (item), (woken), queueSEND_TO_FRONT)
#define xQueueReset(q) xQueueGenericReset((q), pdFALSE)

#ifdef __cplusplus
}
#endif

#endif
