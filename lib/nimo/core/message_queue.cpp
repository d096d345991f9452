/*
 * A bounded queue of fixed-size messages over a statically created kernel queue, with control
 * block, event loop link and message storage in one heap block. Put and get pick the interrupt or
 * the thread path from the caller's context, then notify the link after success: In for a new
 * message, Out for a freed slot. An event loop works through the contract, whose level callback
 * reads the same count and space functions that callers use.
 */
#include "nimo/core/message_queue.h"

#include <stdlib.h>

#include "FreeRTOS.h"
#include "nimo/core/check.h"
#include "nimo/core/kernel.h"
#include "queue.h"

struct NimoMessageQueue {
    StaticQueue_t container;  // first: the kernel handle is the queue's address
    uint32_t msg_count;       // the space must be known in interrupts, where the kernel cannot be asked
    NimoEventLoopLink link;
    // The message storage follows.
};

namespace {

QueueHandle_t handle(NimoMessageQueue* queue) {
    return reinterpret_cast<QueueHandle_t>(&queue->container);
}

// One past the struct: the first byte after sizeof(NimoMessageQueue), where alloc reserves
// msg_count * msg_size bytes.
uint8_t* storage(NimoMessageQueue* queue) {
    return reinterpret_cast<uint8_t*>(queue + 1);
}

// With timeout 0 nothing was waited for, so a full or empty queue is a resource error; otherwise
// the wait ran out.
NimoStatus failure(uint32_t timeout) {
    return timeout != 0 ? NimoStatusErrorTimeout : NimoStatusErrorResource;
}

// Blocking is impossible here, so a non-zero timeout is refused instead of being quietly treated
// as 0.
NimoStatus put_from_isr(NimoMessageQueue* queue, const void* msg, uint32_t timeout) {
    if(msg == nullptr || timeout != 0) return NimoStatusErrorParameter;
    BaseType_t woken = pdFALSE;
    if(xQueueSendToBackFromISR(handle(queue), msg, &woken) != pdPASS) return NimoStatusErrorResource;
    // Set when the send woke a thread of higher priority than the running one; requesting the
    // switch here spares it the wait for the next tick.
    portYIELD_FROM_ISR(woken);
    return NimoStatusOk;
}

NimoStatus put_from_thread(NimoMessageQueue* queue, const void* msg, uint32_t timeout) {
    if(msg == nullptr) return NimoStatusErrorParameter;
    if(xQueueSendToBack(handle(queue), msg, timeout) != pdPASS) return failure(timeout);
    return NimoStatusOk;
}

NimoStatus get_from_isr(NimoMessageQueue* queue, void* msg, uint32_t timeout) {
    if(msg == nullptr || timeout != 0) return NimoStatusErrorParameter;
    BaseType_t woken = pdFALSE;
    if(xQueueReceiveFromISR(handle(queue), msg, &woken) != pdPASS) return NimoStatusErrorResource;
    portYIELD_FROM_ISR(woken);
    return NimoStatusOk;
}

NimoStatus get_from_thread(NimoMessageQueue* queue, void* msg, uint32_t timeout) {
    if(msg == nullptr) return NimoStatusErrorParameter;
    if(xQueueReceive(handle(queue), msg, timeout) != pdPASS) return failure(timeout);
    return NimoStatusOk;
}

NimoEventLoopLink* get_link(NimoEventLoopObject* object) {
    nimo_assert(object);
    return &static_cast<NimoMessageQueue*>(object)->link;
}

// A queue of 4 holding 4 is ready for In but not for Out; one holding 2 is ready for both.
bool get_level(NimoEventLoopObject* object, NimoEventLoopEvent event) {
    auto* queue = static_cast<NimoMessageQueue*>(object);
    switch(event) {
    case NimoEventLoopEventIn:
        return nimo_message_queue_get_count(queue) > 0;
    case NimoEventLoopEventOut:
        return nimo_message_queue_get_space(queue) > 0;
    default:
        nimo_crash(NIMO_CRASH_CODE_FATAL);
    }
}

}  // namespace

extern "C" {

const NimoEventLoopContract nimo_message_queue_event_loop_contract = {get_link, get_level};

NimoMessageQueue* nimo_message_queue_alloc(uint32_t msg_count, uint32_t msg_size) {
    nimo_check(!nimo_kernel_is_irq_or_masked());
    nimo_check(msg_count != 0 && msg_size != 0);
    size_t storage_size = 0;
    // A wrapped size would leave the kernel writing past the block: with a 32-bit size_t, 0x10000
    // messages of 0x10000 bytes would come to 0.
    nimo_check(!__builtin_mul_overflow(static_cast<size_t>(msg_count), msg_size, &storage_size));
    size_t block_size = 0;
    nimo_check(!__builtin_add_overflow(sizeof(NimoMessageQueue), storage_size, &block_size));
    auto* queue = static_cast<NimoMessageQueue*>(calloc(1, block_size));
    QueueHandle_t created = xQueueCreateStatic(msg_count, msg_size, storage(queue), &queue->container);
    nimo_check(created == handle(queue));
    queue->msg_count = msg_count;
    return queue;
}

void nimo_message_queue_free(NimoMessageQueue* queue) {
    nimo_check(queue);
    nimo_check(!nimo_kernel_is_irq_or_masked());
    // The link lies inside the block about to be freed, so nothing may still be subscribed through
    // it.
    nimo_check(queue->link.item_in == nullptr && queue->link.item_out == nullptr);
    vQueueDelete(handle(queue));
    free(queue);
}

NimoStatus nimo_message_queue_put(NimoMessageQueue* queue, const void* msg, uint32_t timeout) {
    nimo_check(queue);
    NimoStatus status = nimo_kernel_is_irq_or_masked() ? put_from_isr(queue, msg, timeout)
                                                       : put_from_thread(queue, msg, timeout);
    // Comes after the message is stored, so that a level check prompted by it can find a count
    // above 0.
    if(status == NimoStatusOk) nimo_event_loop_link_notify(&queue->link, NimoEventLoopEventIn);
    return status;
}

NimoStatus nimo_message_queue_get(NimoMessageQueue* queue, void* msg, uint32_t timeout) {
    nimo_check(queue);
    NimoStatus status = nimo_kernel_is_irq_or_masked() ? get_from_isr(queue, msg, timeout)
                                                       : get_from_thread(queue, msg, timeout);
    if(status == NimoStatusOk) nimo_event_loop_link_notify(&queue->link, NimoEventLoopEventOut);
    return status;
}

uint32_t nimo_message_queue_get_count(NimoMessageQueue* queue) {
    nimo_check(queue);
    if(nimo_kernel_is_irq_or_masked()) return uxQueueMessagesWaitingFromISR(handle(queue));
    return uxQueueMessagesWaiting(handle(queue));
}

uint32_t nimo_message_queue_get_space(NimoMessageQueue* queue) {
    nimo_check(queue);
    if(!nimo_kernel_is_irq_or_masked()) return uxQueueSpacesAvailable(handle(queue));
    UBaseType_t mask = taskENTER_CRITICAL_FROM_ISR();
    // msg_count stays as alloc set it, so 8 slots with 3 messages waiting leave 5.
    uint32_t space = queue->msg_count - uxQueueMessagesWaitingFromISR(handle(queue));
    taskEXIT_CRITICAL_FROM_ISR(mask);
    return space;
}

NimoStatus nimo_message_queue_reset(NimoMessageQueue* queue) {
    nimo_check(queue);
    if(nimo_kernel_is_irq_or_masked()) return NimoStatusErrorISR;
    xQueueReset(handle(queue));
    // Emptying the queue makes room, as a get does.
    nimo_event_loop_link_notify(&queue->link, NimoEventLoopEventOut);
    return NimoStatusOk;
}

}  // extern "C"
