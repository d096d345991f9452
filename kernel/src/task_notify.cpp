// Direct-to-task notifications: one value and one state per slot.
#include "kernel_internal.h"

using namespace kernel;

namespace {

// Applies the action; false when a value could not be written without overwriting.
bool apply_action(Tcb* tcb, UBaseType_t index, uint32_t value, eNotifyAction action, NotifyState previous) {
    uint32_t& slot = tcb->notify_value[index];
    switch(action) {
    case eSetBits:
        slot |= value;
        break;
    case eIncrement:
        slot++;
        break;
    case eSetValueWithOverwrite:
        slot = value;
        break;
    case eSetValueWithoutOverwrite:
        // An unread notification blocks the write: with 7 in the slot and the state Received,
        // sending 9 leaves 7 and returns false. In the other states 9 is stored.
        if(previous == NotifyState::Received) return false;
        slot = value;
        break;
    // The value stays as it is, but notify has already set the state to Received, so a waiting
    // task still wakes.
    case eNoAction:
        break;
    }
    return true;
}

// Shared by the task and interrupt entry points, which call it inside their critical sections. The
// return value says whether a woken task outranks the current one, while *result says whether the
// value was accepted.
bool notify(Tcb* tcb, UBaseType_t index, uint32_t value, eNotifyAction action, uint32_t* previous_value,
            BaseType_t* result) {
    configASSERT(index < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    if(previous_value) *previous_value = tcb->notify_value[index];
    // Saved before it is overwritten, because both the no-overwrite check and the decision to wake
    // the task depend on the old state.
    NotifyState previous = tcb->notify_state[index];
    tcb->notify_state[index] = NotifyState::Received;
    *result = apply_action(tcb, index, value, action, previous) ? pdPASS : pdFAIL;
    // A task not waiting on this slot keeps its place on its lists, even if it is blocked on
    // something else, and finds Received at its next wait.
    if(previous != NotifyState::Waiting) return false;
    return ready_from_blocked(tcb);
}

}  // namespace

extern "C" {

BaseType_t xTaskGenericNotify(TaskHandle_t handle, UBaseType_t index, uint32_t value, eNotifyAction action,
                              uint32_t* previous_value) {
    configASSERT(handle != nullptr);
    BaseType_t result = pdPASS;
    taskENTER_CRITICAL();
    bool preempt = notify(to_tcb(handle), index, value, action, previous_value, &result);
    taskEXIT_CRITICAL();
    if(preempt) taskYIELD();
    return result;
}

BaseType_t xTaskGenericNotifyFromISR(TaskHandle_t handle, UBaseType_t index, uint32_t value, eNotifyAction action,
                                     uint32_t* previous_value, BaseType_t* woken) {
    configASSERT(handle != nullptr);
    BaseType_t result = pdPASS;
    UBaseType_t mask = taskENTER_CRITICAL_FROM_ISR();
    bool preempt = notify(to_tcb(handle), index, value, action, previous_value, &result);
    taskEXIT_CRITICAL_FROM_ISR(mask);
    // The flag is set but not cleared here, so one variable can gather the outcome of several
    // calls in the same interrupt.
    if(preempt && woken) *woken = pdTRUE;
    return result;
}

void vTaskGenericNotifyGiveFromISR(TaskHandle_t handle, UBaseType_t index, BaseType_t* woken) {
    xTaskGenericNotifyFromISR(handle, index, 0, eIncrement, nullptr, woken);
}

BaseType_t xTaskGenericNotifyWait(UBaseType_t index, uint32_t clear_on_entry, uint32_t clear_on_exit,
                                  uint32_t* value, TickType_t ticks) {
    configASSERT(index < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    Tcb* self = current_tcb;
    bool block = false;
    taskENTER_CRITICAL();
    // A notification that came earlier skips both the blocking and clear_on_entry, so its bits
    // aren't lost. Otherwise Waiting is set in the same critical section as block_current, so a
    // sender can't find the task blocked but unmarked.
    if(self->notify_state[index] != NotifyState::Received) {
        self->notify_value[index] &= ~clear_on_entry;
        self->notify_state[index] = NotifyState::Waiting;
        if(ticks > 0) {
            configASSERT(!scheduler_suspended());
            block_current(ticks);
            block = true;
        }
    }
    taskEXIT_CRITICAL();
    if(block) portYIELD_WITHIN_API();

    taskENTER_CRITICAL();
    // Copied before clear_on_exit is applied: with 0x5 stored and a mask of 0x1, the caller gets
    // 0x5 and 0x4 stays. After a time-out the value is still copied, but not cleared.
    if(value) *value = self->notify_value[index];
    BaseType_t received = self->notify_state[index] == NotifyState::Received ? pdTRUE : pdFALSE;
    if(received) self->notify_value[index] &= ~clear_on_exit;
    self->notify_state[index] = NotifyState::NotWaiting;
    taskEXIT_CRITICAL();
    return received;
}

uint32_t ulTaskGenericNotifyTake(UBaseType_t index, BaseType_t clear_count, TickType_t ticks) {
    configASSERT(index < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    Tcb* self = current_tcb;
    bool block = false;
    taskENTER_CRITICAL();
    // The count decides here, not the state, so several gives that piled up can be taken one by
    // one without blocking.
    if(self->notify_value[index] == 0) {
        self->notify_state[index] = NotifyState::Waiting;
        if(ticks > 0) {
            configASSERT(!scheduler_suspended());
            block_current(ticks);
            block = true;
        }
    }
    taskEXIT_CRITICAL();
    if(block) portYIELD_WITHIN_API();

    taskENTER_CRITICAL();
    uint32_t count = self->notify_value[index];
    // A count of 3 returns 3 and leaves 2, or leaves 0 with clear_count set. The test keeps the 0
    // of a time-out from wrapping to UINT32_MAX.
    if(count != 0) self->notify_value[index] = clear_count ? 0 : count - 1;
    self->notify_state[index] = NotifyState::NotWaiting;
    taskEXIT_CRITICAL();
    return count;
}

BaseType_t xTaskGenericNotifyStateClear(TaskHandle_t handle, UBaseType_t index) {
    configASSERT(index < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    taskENTER_CRITICAL();
    Tcb* tcb = tcb_or_current(handle);
    BaseType_t was_pending = tcb->notify_state[index] == NotifyState::Received ? pdPASS : pdFAIL;
    // A Waiting state has to stay, or notify would no longer wake the blocked task.
    if(was_pending) tcb->notify_state[index] = NotifyState::NotWaiting;
    taskEXIT_CRITICAL();
    return was_pending;
}

uint32_t ulTaskGenericNotifyValueClear(TaskHandle_t handle, UBaseType_t index, uint32_t bits) {
    configASSERT(index < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    taskENTER_CRITICAL();
    Tcb* tcb = tcb_or_current(handle);
    uint32_t previous = tcb->notify_value[index];
    tcb->notify_value[index] &= ~bits;
    taskEXIT_CRITICAL();
    return previous;
}

}  // extern "C"
