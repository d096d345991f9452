// Queues of fixed-size items; semaphores and mutexes are queues of empty items.
#include <cstring>

#include "kernel_internal.h"
#include "queue.h"

using namespace kernel;

// Implements queues as a ring of fixed-size slots, and semaphores and mutexes as the same record
// with item size 0, where only the count matters. Sending and receiving loop: try under a critical
// section, otherwise join a wait list, yield and try again. A wake-up hands nothing over, so a
// woken task must retest the count, because another task may have been faster. Each successful
// transfer wakes a waiter of the opposite side, and a yield follows only after the critical
// section has been left. Mutexes add a holder, through which priority is inherited and given back.
struct QueueDefinition {
    uint8_t* storage;
    UBaseType_t length;
    UBaseType_t item_size;
    UBaseType_t count;
    UBaseType_t read_index;  // index of the front item
    List waiting_to_send;
    List waiting_to_receive;
    Tcb* holder;
    UBaseType_t recursive_count;
    uint8_t type;
};

static_assert(sizeof(QueueDefinition) <= sizeof(StaticQueue_t), "StaticQueue_t too small for a queue");

namespace {

bool is_mutex(const QueueDefinition* q) {
    return q->type == queueQUEUE_TYPE_MUTEX || q->type == queueQUEUE_TYPE_RECURSIVE_MUTEX;
}

bool full(QueueDefinition* q) {
    return q->count >= q->length;
}

bool empty(QueueDefinition* q) {
    return q->count == 0;
}

// Puts one item in; for a mutex this is the give, which ends any inherited priority.
bool copy_in(QueueDefinition* q, const void* item, BaseType_t position) {
    bool yield = false;
    if(q->item_size == 0) {
        if(is_mutex(q)) {
            // Needs the holder, so it runs before the field is cleared; the result tells whether
            // the caller should yield.
            yield = priority_disinherit(q->holder);
            q->holder = nullptr;
        }
    } else if(position == queueOVERWRITE && q->count == q->length) {
        // The single slot is replaced in place, and the early return keeps the count at 1.
        std::memcpy(q->storage + q->read_index * q->item_size, item, q->item_size);
        return false;
    } else if(position == queueSEND_TO_FRONT) {
        // Adding the length first avoids unsigned wrap-around below zero: with length 4, index 0
        // steps back to (0 + 4 - 1) % 4 = 3.
        q->read_index = (q->read_index + q->length - 1) % q->length;
        std::memcpy(q->storage + q->read_index * q->item_size, item, q->item_size);
    } else {
        // The back is derived from front and count: length 4, front 3 and 2 items give slot 5 % 4
        // = 1.
        UBaseType_t write_index = (q->read_index + q->count) % q->length;
        std::memcpy(q->storage + write_index * q->item_size, item, q->item_size);
    }
    q->count++;
    return yield;
}

// A peek passes `remove` as false, leaving both the front index and the count as they were.
void copy_out(QueueDefinition* q, void* buffer, bool remove) {
    if(q->item_size != 0) {
        std::memcpy(buffer, q->storage + q->read_index * q->item_size, q->item_size);
        if(remove) q->read_index = (q->read_index + 1) % q->length;
    }
    if(remove) q->count--;
}

// Starts the clock on the first failed try only, so that repeated wake-ups share one time limit
// instead of each starting a new one.
void start_timeout(TimeOut_t* timeout, bool* timing) {
    if(!*timing) {
        vTaskSetTimeOutState(timeout);
        *timing = true;
    }
}

// Blocks on `list` while `blocked` holds; false once the wait has timed out for good.
bool wait_on(QueueDefinition* q, List* list, TimeOut_t* timeout, TickType_t* ticks,
             bool (*blocked)(QueueDefinition*)) {
    taskENTER_CRITICAL();
    bool expired = xTaskCheckForTimeOut(timeout, ticks) != pdFALSE;
    // Tested again because the queue may have changed since the caller left its own critical
    // section. Joining the list in the same section as this test means no send or receive can slip
    // in between unseen.
    bool still_blocked = blocked(q);
    if(!expired && still_blocked) place_on_event_list(list, *ticks);
    taskEXIT_CRITICAL();
    // When time ran out but the condition has just cleared, the caller gets one more try instead
    // of a failure.
    if(expired) return !still_blocked;
    if(still_blocked) portYIELD_WITHIN_API();
    return true;
}

// The list is sorted with the highest priority first, so its first waiter decides; with no waiter
// the lowest priority is returned.
UBaseType_t highest_waiting_priority(QueueDefinition* q) {
    if(q->waiting_to_receive.empty()) return tskIDLE_PRIORITY;
    return static_cast<Tcb*>(q->waiting_to_receive.first()->owner)->priority;
}

BaseType_t receive(QueueDefinition* q, void* buffer, TickType_t ticks, bool remove) {
    configASSERT(q != nullptr);
    configASSERT(buffer != nullptr || q->item_size == 0);
    TimeOut_t timeout;
    bool timing = false;
    for(;;) {
        taskENTER_CRITICAL();
        if(!empty(q)) {
            copy_out(q, buffer, remove);
            // Taking an item frees a slot for a sender. A peek leaves the item in place, so
            // another receiver can be served with it instead.
            bool yield = remove ? remove_from_event_list(&q->waiting_to_send)
                                : remove_from_event_list(&q->waiting_to_receive);
            taskEXIT_CRITICAL();
            if(yield) portYIELD_WITHIN_API();
            return pdPASS;
        }
        if(ticks == 0) {
            taskEXIT_CRITICAL();
            return errQUEUE_EMPTY;
        }
        // A task cannot block while the scheduler is suspended, since no other task could run to
        // end the wait.
        configASSERT(!scheduler_suspended());
        start_timeout(&timeout, &timing);
        taskEXIT_CRITICAL();
        if(!wait_on(q, &q->waiting_to_receive, &timeout, &ticks, empty)) return errQUEUE_EMPTY;
    }
}

// Builds the queue inside the caller's buffer and keeps a pointer to the caller's storage, so both
// must outlive the queue. Storage may be null only for items of size 0.
QueueDefinition* init_queue(StaticQueue_t* buffer, UBaseType_t length, UBaseType_t item_size, uint8_t* storage,
                            uint8_t type) {
    configASSERT(buffer != nullptr && length > 0);
    configASSERT(item_size == 0 || storage != nullptr);
    auto* q = reinterpret_cast<QueueDefinition*>(buffer);
    std::memset(static_cast<void*>(q), 0, sizeof(*q));
    q->storage = storage;
    q->length = length;
    q->item_size = item_size;
    q->type = type;
    q->waiting_to_send.init();
    q->waiting_to_receive.init();
    return q;
}

}  // namespace

extern "C" {

QueueHandle_t xQueueGenericCreateStatic(UBaseType_t length, UBaseType_t item_size, uint8_t* storage,
                                        StaticQueue_t* buffer, uint8_t type) {
    return init_queue(buffer, length, item_size, storage, type);
}

QueueHandle_t xQueueCreateMutexStatic(uint8_t type, StaticQueue_t* buffer) {
    QueueDefinition* q = init_queue(buffer, 1, 0, nullptr, type);
    // One available token: the mutex starts free, with no holder.
    q->count = 1;
    return q;
}

QueueHandle_t xQueueCreateCountingSemaphoreStatic(UBaseType_t max_count, UBaseType_t initial_count,
                                                  StaticQueue_t* buffer) {
    configASSERT(max_count > 0 && initial_count <= max_count);
    QueueDefinition* q = init_queue(buffer, max_count, 0, nullptr, queueQUEUE_TYPE_COUNTING_SEMAPHORE);
    q->count = initial_count;
    return q;
}

BaseType_t xQueueGenericSend(QueueHandle_t q, const void* item, TickType_t ticks, BaseType_t position) {
    configASSERT(q != nullptr);
    configASSERT(item != nullptr || q->item_size == 0);
    // Overwriting replaces the front item, which is also the newest only in a queue of length 1.
    configASSERT(position != queueOVERWRITE || q->length == 1);
    TimeOut_t timeout;
    bool timing = false;
    for(;;) {
        taskENTER_CRITICAL();
        // Only the holder may give a mutex; for other tasks the call fails at once, whatever
        // `ticks` says.
        if(is_mutex(q) && q->holder != current_tcb) {
            taskEXIT_CRITICAL();
            return pdFAIL;
        }
        if(!full(q) || position == queueOVERWRITE) {
            bool yield = copy_in(q, item, position);
            // The wake-up stands left of `||` so that it runs even when giving a mutex already
            // asked for a yield.
            yield = remove_from_event_list(&q->waiting_to_receive) || yield;
            taskEXIT_CRITICAL();
            if(yield) portYIELD_WITHIN_API();
            return pdPASS;
        }
        if(ticks == 0) {
            taskEXIT_CRITICAL();
            return errQUEUE_FULL;
        }
        configASSERT(!scheduler_suspended());
        start_timeout(&timeout, &timing);
        taskEXIT_CRITICAL();
        if(!wait_on(q, &q->waiting_to_send, &timeout, &ticks, full)) return errQUEUE_FULL;
    }
}

BaseType_t xQueueGenericSendFromISR(QueueHandle_t q, const void* item, BaseType_t* woken, BaseType_t position) {
    configASSERT(q != nullptr);
    configASSERT(item != nullptr || q->item_size == 0);
    UBaseType_t mask = taskENTER_CRITICAL_FROM_ISR();
    BaseType_t result = errQUEUE_FULL;
    if(!full(q) || position == queueOVERWRITE) {
        copy_in(q, item, position);
        // The waiter is woken even if `woken` is null. The flag is only ever raised, so the caller
        // sets it to pdFALSE beforehand and may share it between several calls.
        if(remove_from_event_list(&q->waiting_to_receive) && woken) *woken = pdTRUE;
        result = pdPASS;
    }
    taskEXIT_CRITICAL_FROM_ISR(mask);
    return result;
}

// Mutexes are refused because giving one acts on the priority of a holder task, and an interrupt
// handler is not a task.
BaseType_t xQueueGiveFromISR(QueueHandle_t q, BaseType_t* woken) {
    configASSERT(q != nullptr && q->item_size == 0 && !is_mutex(q));
    return xQueueGenericSendFromISR(q, nullptr, woken, queueSEND_TO_BACK);
}

BaseType_t xQueueReceive(QueueHandle_t q, void* buffer, TickType_t ticks) {
    return receive(q, buffer, ticks, true);
}

BaseType_t xQueuePeek(QueueHandle_t q, void* buffer, TickType_t ticks) {
    return receive(q, buffer, ticks, false);
}

BaseType_t xQueueReceiveFromISR(QueueHandle_t q, void* buffer, BaseType_t* woken) {
    configASSERT(q != nullptr);
    configASSERT(buffer != nullptr || q->item_size == 0);
    UBaseType_t mask = taskENTER_CRITICAL_FROM_ISR();
    BaseType_t result = pdFAIL;
    if(!empty(q)) {
        copy_out(q, buffer, true);
        if(remove_from_event_list(&q->waiting_to_send) && woken) *woken = pdTRUE;
        result = pdPASS;
    }
    taskEXIT_CRITICAL_FROM_ISR(mask);
    return result;
}

BaseType_t xQueueSemaphoreTake(QueueHandle_t q, TickType_t ticks) {
    configASSERT(q != nullptr && q->item_size == 0);
    TimeOut_t timeout;
    bool timing = false;
    bool inherited = false;
    for(;;) {
        taskENTER_CRITICAL();
        if(!empty(q)) {
            q->count--;
            // Records the new owner in the same critical section that takes the token, so no one
            // sees a taken mutex without its holder.
            if(is_mutex(q)) q->holder = increment_mutex_held();
            bool yield = remove_from_event_list(&q->waiting_to_send);
            taskEXIT_CRITICAL();
            if(yield) portYIELD_WITHIN_API();
            return pdPASS;
        }
        if(ticks == 0) {
            taskEXIT_CRITICAL();
            return pdFAIL;
        }
        configASSERT(!scheduler_suspended());
        start_timeout(&timeout, &timing);
        taskEXIT_CRITICAL();

        // The token may have been given since the last section, so emptiness is checked afresh. If
        // it is there, neither branch applies and the loop takes it.
        taskENTER_CRITICAL();
        bool expired = xTaskCheckForTimeOut(&timeout, &ticks) != pdFALSE;
        bool blocked = empty(q);
        if(!expired && blocked) {
            // The holder is raised before this task sleeps, and again on each pass, since the
            // mutex may have changed hands. `inherited` stays true once any pass raised a holder.
            if(is_mutex(q)) inherited = priority_inherit(q->holder) || inherited;
            place_on_event_list(&q->waiting_to_receive, ticks);
        } else if(expired && blocked && inherited) {
            // This waiter no longer justifies the raised priority, but others may. If a waiter of
            // priority 5 gives up while one of 3 remains, 3 is passed on.
            priority_disinherit_after_timeout(q->holder, highest_waiting_priority(q));
        }
        taskEXIT_CRITICAL();
        if(expired && blocked) return pdFAIL;
        if(!expired && blocked) portYIELD_WITHIN_API();
    }
}

BaseType_t xQueueTakeMutexRecursive(QueueHandle_t q, TickType_t ticks) {
    configASSERT(q != nullptr && q->type == queueQUEUE_TYPE_RECURSIVE_MUTEX);
    // Needs no critical section: only the running task can make itself the holder or stop being
    // it, so the comparison cannot change underneath.
    if(q->holder == current_tcb) {
        q->recursive_count++;
        return pdPASS;
    }
    BaseType_t result = xQueueSemaphoreTake(q, ticks);
    if(result == pdPASS) q->recursive_count++;
    return result;
}

BaseType_t xQueueGiveMutexRecursive(QueueHandle_t q) {
    configASSERT(q != nullptr && q->type == queueQUEUE_TYPE_RECURSIVE_MUTEX);
    if(q->holder != current_tcb) return pdFAIL;
    // The count drops before the real give, because another task may own the mutex as soon as that
    // call returns. After three takes, the first two gives only count down.
    if(--q->recursive_count == 0) xQueueGenericSend(q, nullptr, 0, queueSEND_TO_BACK);
    return pdPASS;
}

// Returns null for a free mutex and for a queue that is not a mutex.
TaskHandle_t xQueueGetMutexHolder(QueueHandle_t q) {
    configASSERT(q != nullptr);
    taskENTER_CRITICAL();
    Tcb* holder = is_mutex(q) ? q->holder : nullptr;
    taskEXIT_CRITICAL();
    return reinterpret_cast<TaskHandle_t>(holder);
}

TaskHandle_t xQueueGetMutexHolderFromISR(QueueHandle_t q) {
    configASSERT(q != nullptr);
    return reinterpret_cast<TaskHandle_t>(is_mutex(q) ? q->holder : nullptr);
}

UBaseType_t uxQueueMessagesWaiting(QueueHandle_t q) {
    configASSERT(q != nullptr);
    taskENTER_CRITICAL();
    UBaseType_t count = q->count;
    taskEXIT_CRITICAL();
    return count;
}

UBaseType_t uxQueueMessagesWaitingFromISR(QueueHandle_t q) {
    configASSERT(q != nullptr);
    return q->count;
}

UBaseType_t uxQueueSpacesAvailable(QueueHandle_t q) {
    configASSERT(q != nullptr);
    taskENTER_CRITICAL();
    UBaseType_t space = q->length - q->count;
    taskEXIT_CRITICAL();
    return space;
}

// Empties the queue by resetting count and index; stored bytes stay. With `new_queue` set the wait
// lists are reinitialised without waking anyone, so no task may be waiting then.
BaseType_t xQueueGenericReset(QueueHandle_t q, BaseType_t new_queue) {
    configASSERT(q != nullptr);
    taskENTER_CRITICAL();
    q->count = 0;
    q->read_index = 0;
    bool yield = false;
    if(new_queue) {
        q->waiting_to_send.init();
        q->waiting_to_receive.init();
    } else {
        // Slots are free now, so a sender can go on; receivers keep waiting because the queue is
        // still empty.
        yield = remove_from_event_list(&q->waiting_to_send);
    }
    taskEXIT_CRITICAL();
    if(yield) portYIELD_WITHIN_API();
    return pdPASS;
}

// Only checks that no task is waiting; the memory remains the caller's.
void vQueueDelete(QueueHandle_t q) {
    configASSERT(q != nullptr);
    configASSERT(q->waiting_to_send.empty() && q->waiting_to_receive.empty());
}

}  // extern "C"
