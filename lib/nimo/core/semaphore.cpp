/*
 * Wraps a FreeRTOS semaphore so that threads and interrupts use the same calls and an event loop
 * can watch it. Acquire and release pick the kernel's thread or ISR variant from the active
 * exception number, and on success notify the link: a taken token signals Out, because space has
 * appeared, and a given one signals In. The event loop reads the state back through the contract,
 * which turns count and space into levels.
 */
#include "nimo/core/semaphore.h"

#include <stdlib.h>

#include "FreeRTOS.h"
#include "cortex_m.h"
#include "nimo/core/check.h"
#include "nimo/core/kernel.h"
#include "semphr.h"

struct NimoSemaphore {
    StaticSemaphore_t container;  // first: the kernel handle is the semaphore's address
    uint32_t max_count;           // the space must be known in interrupts, where the kernel cannot be asked
    NimoEventLoopLink link;
};

namespace {

SemaphoreHandle_t handle(NimoSemaphore* semaphore) {
    return reinterpret_cast<SemaphoreHandle_t>(&semaphore->container);
}

bool in_exception() {
    return cm_get_ipsr() != 0;
}

SemaphoreHandle_t create(NimoSemaphore* semaphore, uint32_t max_count, uint32_t initial_count) {
    if(max_count != 1) return xSemaphoreCreateCountingStatic(max_count, initial_count, &semaphore->container);
    SemaphoreHandle_t binary = xSemaphoreCreateBinaryStatic(&semaphore->container);
    // The kernel creates a binary semaphore empty, so an initial count of 1 has to be given
    // afterwards.
    if(initial_count == 1) nimo_check(xSemaphoreGive(binary) == pdPASS);
    return binary;
}

NimoStatus acquire_from_isr(NimoSemaphore* semaphore, uint32_t timeout) {
    // An interrupt cannot block, so a wait of even one tick is refused before the semaphore is
    // touched.
    if(timeout != 0) return NimoStatusErrorParameter;
    BaseType_t woken = pdFALSE;
    if(xSemaphoreTakeFromISR(handle(semaphore), &woken) != pdPASS) return NimoStatusErrorResource;
    portYIELD_FROM_ISR(woken);
    return NimoStatusOk;
}

NimoStatus acquire_from_thread(NimoSemaphore* semaphore, uint32_t timeout) {
    if(xSemaphoreTake(handle(semaphore), timeout) == pdPASS) return NimoStatusOk;
    // With timeout 0 nothing was waited for, so the failure means "no token", the same status the
    // interrupt path returns.
    return timeout != 0 ? NimoStatusErrorTimeout : NimoStatusErrorResource;
}

BaseType_t give(NimoSemaphore* semaphore) {
    if(!in_exception()) return xSemaphoreGive(handle(semaphore));
    BaseType_t woken = pdFALSE;
    BaseType_t given = xSemaphoreGiveFromISR(handle(semaphore), &woken);
    // If the give readied a thread of higher priority than the interrupted one, it runs as soon as
    // the interrupt ends.
    portYIELD_FROM_ISR(woken);
    return given;
}

NimoEventLoopLink* get_link(NimoEventLoopObject* object) {
    nimo_assert(object);
    return &static_cast<NimoSemaphore*>(object)->link;
}

bool get_level(NimoEventLoopObject* object, NimoEventLoopEvent event) {
    auto* semaphore = static_cast<NimoSemaphore*>(object);
    switch(event) {
    case NimoEventLoopEventIn:
        return nimo_semaphore_get_count(semaphore) > 0;
    case NimoEventLoopEventOut:
        return nimo_semaphore_get_space(semaphore) > 0;
    default:
        nimo_crash(NIMO_CRASH_CODE_FATAL);
    }
}

}  // namespace

extern "C" {

const NimoEventLoopContract nimo_semaphore_event_loop_contract = {get_link, get_level};

NimoSemaphore* nimo_semaphore_alloc(uint32_t max_count, uint32_t initial_count) {
    nimo_check(!in_exception());
    nimo_check(max_count != 0);
    nimo_check(initial_count <= max_count);
    auto* semaphore = static_cast<NimoSemaphore*>(calloc(1, sizeof(NimoSemaphore)));
    // The handle is not stored: handle() derives it from the object's address, so the kernel must
    // return that address.
    nimo_check(create(semaphore, max_count, initial_count) == handle(semaphore));
    semaphore->max_count = max_count;
    return semaphore;
}

void nimo_semaphore_free(NimoSemaphore* semaphore) {
    nimo_check(semaphore);
    nimo_check(!in_exception());
    // The link lives inside the block freed below, so both of its items must be gone first.
    nimo_check(semaphore->link.item_in == nullptr && semaphore->link.item_out == nullptr);
    vSemaphoreDelete(handle(semaphore));
    free(semaphore);
}

NimoStatus nimo_semaphore_acquire(NimoSemaphore* semaphore, uint32_t timeout) {
    nimo_check(semaphore);
    NimoStatus status = in_exception() ? acquire_from_isr(semaphore, timeout) : acquire_from_thread(semaphore, timeout);
    if(status == NimoStatusOk) nimo_event_loop_link_notify(&semaphore->link, NimoEventLoopEventOut);
    return status;
}

NimoStatus nimo_semaphore_release(NimoSemaphore* semaphore) {
    nimo_check(semaphore);
    if(give(semaphore) != pdPASS) return NimoStatusErrorResource;
    nimo_event_loop_link_notify(&semaphore->link, NimoEventLoopEventIn);
    return NimoStatusOk;
}

uint32_t nimo_semaphore_get_count(NimoSemaphore* semaphore) {
    nimo_check(semaphore);
    // Wider than in_exception(): a thread with interrupts masked also takes the FromISR query,
    // which enters no critical section of its own.
    if(nimo_kernel_is_irq_or_masked()) return uxSemaphoreGetCountFromISR(handle(semaphore));
    return uxSemaphoreGetCount(handle(semaphore));
}

uint32_t nimo_semaphore_get_space(NimoSemaphore* semaphore) {
    nimo_check(semaphore);
    // With a maximum of 5 and a count of 2, 3 more releases fit.
    if(!nimo_kernel_is_irq_or_masked()) return semaphore->max_count - uxSemaphoreGetCount(handle(semaphore));
    UBaseType_t mask = taskENTER_CRITICAL_FROM_ISR();
    uint32_t space = semaphore->max_count - uxSemaphoreGetCountFromISR(handle(semaphore));
    // Restores the mask saved on entry, so a caller that had interrupts masked keeps them masked.
    taskEXIT_CRITICAL_FROM_ISR(mask);
    return space;
}

}  // extern "C"
