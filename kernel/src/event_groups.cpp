// Event groups: tasks wait for any or all of a set of bits.
#include <cstring>

#include "event_groups.h"
#include "kernel_internal.h"
#include "timers.h"

using namespace kernel;

// Keeps a set of flag bits and a list of tasks waiting for combinations of them. A waiter whose
// condition fails joins the list with its wanted bits and control flags packed into its event
// value; xEventGroupSetBits later tests each waiter against the new bits and replaces that value
// with the bits that woke it. wait_result then tells a wake-up by bits from a time-out. Tasks
// change the group with the scheduler suspended or in a critical section, while interrupt handlers
// defer their changes to the timer task.
struct EventGroupDef_t {
    EventBits_t bits;
    List waiting;
};

static_assert(sizeof(EventGroupDef_t) <= sizeof(StaticEventGroup_t), "StaticEventGroup_t too small");

namespace {

constexpr EventBits_t kClearOnExit = 0x01000000u;
constexpr EventBits_t kUnblockedBySet = 0x02000000u;
constexpr EventBits_t kWaitForAll = 0x04000000u;
// The top byte belongs to the flags, which leaves 24 bits to callers; the asserts keep the two
// apart.
constexpr EventBits_t kControlBits = 0xFF000000u;

bool condition_met(EventBits_t current, EventBits_t wanted, bool all) {
    return all ? (current & wanted) == wanted : (current & wanted) != 0;
}

void set_bits_callback(void* group, uint32_t bits) {
    xEventGroupSetBits(static_cast<EventGroupHandle_t>(group), bits);
}

void clear_bits_callback(void* group, uint32_t bits) {
    xEventGroupClearBits(static_cast<EventGroupHandle_t>(group), bits);
}

// After a wake-up: the bits that ended the wait, or on time-out the bits as they are now.
EventBits_t wait_result(EventGroupHandle_t group, EventBits_t wanted, bool clear, bool all) {
    EventBits_t result = reset_event_item_value();
    // Without the flag the wait timed out. Bits may have been set between the time-out and this
    // task running, so the condition is tested once more, atomically with the clearing.
    if((result & kUnblockedBySet) == 0) {
        taskENTER_CRITICAL();
        result = group->bits;
        if(condition_met(result, wanted, all) && clear) group->bits &= ~wanted;
        taskEXIT_CRITICAL();
    }
    return result & ~kControlBits;
}

}  // namespace

extern "C" {

EventGroupHandle_t xEventGroupCreateStatic(StaticEventGroup_t* buffer) {
    configASSERT(buffer != nullptr);
    auto* group = reinterpret_cast<EventGroupDef_t*>(buffer);
    std::memset(static_cast<void*>(group), 0, sizeof(*group));
    group->waiting.init();
    return group;
}

// Waiters are woken with the flag but no bits, so their wait returns 0 and wait_result does not
// touch the deleted group.
void vEventGroupDelete(EventGroupHandle_t group) {
    configASSERT(group != nullptr);
    vTaskSuspendAll();
    while(!group->waiting.empty()) remove_from_unordered_event_list(group->waiting.first(), kUnblockedBySet);
    xTaskResumeAll();
}

EventBits_t xEventGroupWaitBits(EventGroupHandle_t group, EventBits_t wanted, BaseType_t clear_on_exit,
                                BaseType_t wait_for_all, TickType_t ticks) {
    configASSERT(group != nullptr);
    configASSERT((wanted & kControlBits) == 0 && wanted != 0);
    configASSERT(!(scheduler_suspended() && ticks != 0));
    bool all = wait_for_all != pdFALSE;
    bool clear = clear_on_exit != pdFALSE;
    EventBits_t result = 0;
    bool blocked = false;
    // Keeps other tasks from setting bits between the test and joining the list, which would lose
    // the wake-up.
    vTaskSuspendAll();
    EventBits_t current = group->bits;
    if(condition_met(current, wanted, all)) {
        result = current;
        if(clear) group->bits &= ~wanted;
    } else if(ticks == 0) {
        result = current;
    } else {
        // Waiting for all of 0x05 with clearing stores 0x05000005: flags 0x01000000 and 0x04000000
        // above the wanted bits.
        EventBits_t control = (clear ? kClearOnExit : 0) | (all ? kWaitForAll : 0);
        taskENTER_CRITICAL();
        place_on_unordered_event_list(&group->waiting, wanted | control, ticks);
        taskEXIT_CRITICAL();
        blocked = true;
    }
    BaseType_t yielded = xTaskResumeAll();
    if(!blocked) return result;
    // A true result means that resuming the scheduler has already switched away, so a second yield
    // is not needed.
    if(!yielded) portYIELD_WITHIN_API();
    return wait_result(group, wanted, clear, all);
}

EventBits_t xEventGroupSetBits(EventGroupHandle_t group, EventBits_t bits) {
    configASSERT(group != nullptr);
    configASSERT((bits & kControlBits) == 0);
    vTaskSuspendAll();
    taskENTER_CRITICAL();
    group->bits |= bits;
    // Clearing waits until the loop ends, so one waiter cannot take bits from the next. With bits
    // 0x3, a waiter clearing 0x1 and another needing all of 0x3 both wake.
    EventBits_t to_clear = 0;
    ListItem* item = group->waiting.first();
    while(item != group->waiting.end()) {
        // Read before the item is unlinked, which nulls its links.
        ListItem* next = item->next;
        Tcb* waiter = static_cast<Tcb*>(item->owner);
        EventBits_t value = waiter->event_value;
        EventBits_t wanted = value & ~kControlBits;
        if(condition_met(group->bits, wanted, (value & kWaitForAll) != 0)) {
            if(value & kClearOnExit) to_clear |= wanted;
            remove_from_unordered_event_list(item, group->bits | kUnblockedBySet);
        }
        item = next;
    }
    group->bits &= ~to_clear;
    // Taken after the clearing, so it may lack bits that this very call set.
    EventBits_t result = group->bits;
    taskEXIT_CRITICAL();
    xTaskResumeAll();
    return result;
}

EventBits_t xEventGroupClearBits(EventGroupHandle_t group, EventBits_t bits) {
    configASSERT(group != nullptr);
    configASSERT((bits & kControlBits) == 0);
    taskENTER_CRITICAL();
    EventBits_t before = group->bits;
    group->bits &= ~bits;
    taskEXIT_CRITICAL();
    return before;
}

BaseType_t xEventGroupSetBitsFromISR(EventGroupHandle_t group, EventBits_t bits, BaseType_t* woken) {
    return xTimerPendFunctionCallFromISR(set_bits_callback, group, bits, woken);
}

// The bits change only when the timer task runs the callback; until then xEventGroupGetBitsFromISR
// still shows the old ones.
BaseType_t xEventGroupClearBitsFromISR(EventGroupHandle_t group, EventBits_t bits) {
    return xTimerPendFunctionCallFromISR(clear_bits_callback, group, bits, nullptr);
}

EventBits_t xEventGroupGetBitsFromISR(EventGroupHandle_t group) {
    configASSERT(group != nullptr);
    return group->bits;
}

}  // extern "C"
