// Thread flags: a 32-bit word per task in its notification slot 1.
#include "cortex_m.h"
#include "nimo/core/kernel.h"
#include "thread_i.h"

namespace {

constexpr uint32_t kErrorBit = 0x80000000u;

bool satisfied(uint32_t accumulated, uint32_t flags, uint32_t options) {
    if(options & NimoFlagWaitAll) return (accumulated & flags) == flags;
    return (accumulated & flags) != 0;
}

// A wait only wakes on a new notification, so bits set before it (and left by an
// earlier wait that cleared only its own bits) are taken here first.
bool take_pending(uint32_t flags, uint32_t options, uint32_t clear, uint32_t* result) {
    taskENTER_CRITICAL();
    uint32_t current = ulTaskNotifyValueClearIndexed(nullptr, kNimoThreadFlagsSlot, 0);
    bool done = satisfied(current, flags, options);
    if(done) ulTaskNotifyValueClearIndexed(nullptr, kNimoThreadFlagsSlot, clear);
    taskEXIT_CRITICAL();
    *result = current;
    return done;
}

uint32_t set_from_isr(TaskHandle_t task, uint32_t flags) {
    BaseType_t woken = pdFALSE;
    uint32_t word = 0;
    xTaskNotifyIndexedFromISR(task, kNimoThreadFlagsSlot, flags, eSetBits, &woken);
    xTaskNotifyAndQueryIndexedFromISR(task, kNimoThreadFlagsSlot, 0, eNoAction, &word, nullptr);
    portYIELD_FROM_ISR(woken);
    return word;
}

}  // namespace

extern "C" {

uint32_t nimo_thread_flags_set(NimoThreadId thread_id, uint32_t flags) {
    if(thread_id == nullptr || (flags & kErrorBit)) return NimoFlagErrorParameter;
    auto task = static_cast<TaskHandle_t>(thread_id);
    if(nimo_kernel_is_irq_or_masked()) return set_from_isr(task, flags);
    xTaskNotifyIndexed(task, kNimoThreadFlagsSlot, flags, eSetBits);
    // Read back without touching bits: a woken waiter may already have taken some.
    return ulTaskNotifyValueClearIndexed(task, kNimoThreadFlagsSlot, 0);
}

uint32_t nimo_thread_flags_wait(uint32_t flags, uint32_t options, uint32_t timeout) {
    if(cm_get_ipsr() != 0) return NimoFlagErrorISR;
    if(flags & kErrorBit) return NimoFlagErrorParameter;
    uint32_t clear = (options & NimoFlagNoClear) ? 0 : flags;
    uint32_t pending = 0;
    if(take_pending(flags, options, clear, &pending)) return pending;
    uint32_t start = nimo_get_tick();
    uint32_t remaining = timeout;
    uint32_t accumulated = 0;
    for(;;) {
        uint32_t received = 0;
        if(xTaskNotifyWaitIndexed(kNimoThreadFlagsSlot, 0, clear, &received, remaining) != pdTRUE) break;
        accumulated = (accumulated & flags) | received;
        if(satisfied(accumulated, flags, options)) return accumulated;
        if(timeout == 0) return NimoFlagErrorResource;
        if(timeout != NimoWaitForever) {
            uint32_t elapsed = nimo_get_tick() - start;
            remaining = elapsed < timeout ? timeout - elapsed : 0;
        }
    }
    return timeout == 0 ? NimoFlagErrorResource : NimoFlagErrorTimeout;
}

}  // extern "C"
