#include "nimo/core/event_flag.h"

#include <stdlib.h>

#include "FreeRTOS.h"
#include "cortex_m.h"
#include "event_groups.h"
#include "nimo/core/check.h"
#include "nimo/core/critical.h"
#include "nimo/core/event_loop_link.h"

struct NimoEventFlag {
    StaticEventGroup_t container;  // first: the kernel handle is the flag's address
    NimoEventLoopLink link;
};

namespace {

// The kernel keeps the top 8 bits of the word for itself.
constexpr uint32_t kUsableFlags = 0x00FFFFFFu;

EventGroupHandle_t handle(NimoEventFlag* flag) {
    return reinterpret_cast<EventGroupHandle_t>(&flag->container);
}

bool in_exception() {
    return cm_get_ipsr() != 0;
}

// An error result has bit 31 set and so would share bits with any request.
bool touches(uint32_t result, uint32_t flags) {
    return (result & NimoFlagError) == 0 && (result & flags) != 0;
}

uint32_t set_from_isr(NimoEventFlag* flag, uint32_t flags) {
    BaseType_t woken = pdFALSE;
    if(xEventGroupSetBitsFromISR(handle(flag), flags, &woken) != pdPASS) return NimoFlagErrorResource;
    portYIELD_FROM_ISR(woken);
    return flags;
}

uint32_t clear_from_isr(NimoEventFlag* flag, uint32_t flags) {
    uint32_t before = xEventGroupGetBitsFromISR(handle(flag));
    if(xEventGroupClearBitsFromISR(handle(flag), flags) != pdPASS) return NimoFlagErrorResource;
    // The timer task carries the clear out; let it run as soon as the handler ends.
    portYIELD_FROM_ISR(pdTRUE);
    return before;
}

bool condition_met(uint32_t word, uint32_t flags, uint32_t options) {
    if(options & NimoFlagWaitAll) return (word & flags) == flags;
    return (word & flags) != 0;
}

}  // namespace

extern "C" {

NimoEventFlag* nimo_event_flag_alloc(void) {
    nimo_check(!in_exception());
    auto* flag = static_cast<NimoEventFlag*>(calloc(1, sizeof(NimoEventFlag)));
    nimo_check(xEventGroupCreateStatic(&flag->container) == handle(flag));
    return flag;
}

void nimo_event_flag_free(NimoEventFlag* flag) {
    nimo_check(flag);
    nimo_check(!in_exception());
    nimo_check(flag->link.item_in == nullptr && flag->link.item_out == nullptr);
    vEventGroupDelete(handle(flag));
    free(flag);
}

uint32_t nimo_event_flag_set(NimoEventFlag* flag, uint32_t flags) {
    nimo_check(flag);
    nimo_check((flags & ~kUsableFlags) == 0);
    // One step for a watching loop: the word changes and the loop hears of it together.
    nimo::CriticalSection critical;
    uint32_t result = in_exception() ? set_from_isr(flag, flags) : xEventGroupSetBits(handle(flag), flags);
    if(touches(result, flags)) nimo_event_loop_link_notify(&flag->link, NimoEventLoopEventIn);
    return result;
}

uint32_t nimo_event_flag_clear(NimoEventFlag* flag, uint32_t flags) {
    nimo_check(flag);
    nimo_check((flags & ~kUsableFlags) == 0);
    nimo::CriticalSection critical;
    uint32_t result = in_exception() ? clear_from_isr(flag, flags) : xEventGroupClearBits(handle(flag), flags);
    if(touches(result, flags)) nimo_event_loop_link_notify(&flag->link, NimoEventLoopEventOut);
    return result;
}

uint32_t nimo_event_flag_wait(NimoEventFlag* flag, uint32_t flags, uint32_t options, uint32_t timeout) {
    nimo_check(flag);
    nimo_check(!in_exception());
    nimo_check((flags & ~kUsableFlags) == 0);
    BaseType_t clear = (options & NimoFlagNoClear) ? pdFALSE : pdTRUE;
    BaseType_t all = (options & NimoFlagWaitAll) ? pdTRUE : pdFALSE;
    uint32_t word = xEventGroupWaitBits(handle(flag), flags, clear, all, timeout);
    if(!condition_met(word, flags, options)) return timeout != 0 ? NimoFlagErrorTimeout : NimoFlagErrorResource;
    nimo_event_loop_link_notify(&flag->link, NimoEventLoopEventOut);
    return word;
}

}  // extern "C"
