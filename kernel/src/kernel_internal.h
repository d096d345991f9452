// Kernel state shared by the kernel's own files; nothing outside kernel/ includes it.
#pragma once

#include <cstdint>

#include "../port_contract.h"
#include "FreeRTOS.h"
#include "list.h"
#include "task.h"

namespace kernel {

enum class NotifyState : uint8_t { NotWaiting = 0, Waiting = 1, Received = 2 };

struct Tcb {
    ListItem state_item;  // ready, delayed, suspended or terminated list
    ListItem event_item;  // an object's wait list, or the pending-ready list
    ListItem all_item;    // every existing task, in creation order
    UBaseType_t priority;
    UBaseType_t base_priority;
    UBaseType_t mutexes_held;
    StackType_t* stack;
    uint32_t stack_depth;
    void* tls[configNUM_THREAD_LOCAL_STORAGE_POINTERS];
    uint32_t notify_value[configTASK_NOTIFICATION_ARRAY_ENTRIES];
    NotifyState notify_state[configTASK_NOTIFICATION_ARRAY_ENTRIES];
    uint32_t event_value;  // event group wait bits, then the bits that woke the task
    uint32_t run_time;
    UBaseType_t task_number;
    bool delay_aborted;
    void* port;  // execution context of the processor port
    char name[configMAX_TASK_NAME_LEN];
};

// Event list keys put higher priorities first.
inline uint64_t event_key(UBaseType_t priority) {
    return configMAX_PRIORITIES - priority;
}

extern Tcb* volatile current_tcb;

inline Tcb* to_tcb(TaskHandle_t handle) {
    return reinterpret_cast<Tcb*>(handle);
}
inline Tcb* tcb_or_current(TaskHandle_t handle) {
    return handle ? to_tcb(handle) : current_tcb;
}

// The running task waits on `list` (priority order) for at most `ticks`.
void place_on_event_list(List* list, TickType_t ticks);
// The running task waits on `list` in arrival order, its item carrying `value`.
void place_on_unordered_event_list(List* list, uint32_t value, TickType_t ticks);
// Wakes the highest-priority waiter; true when it outranks the running task.
bool remove_from_event_list(List* list);
void remove_from_unordered_event_list(ListItem* item, uint32_t value);
uint32_t reset_event_item_value();
// Makes a task ready from any context; true when it outranks the running task.
bool ready_from_blocked(Tcb* tcb);
void block_current(TickType_t ticks);
void missed_yield();

// Moves a task to its new priority's lists; the base priority stays.
void apply_priority(Tcb* tcb, UBaseType_t priority);
bool priority_inherit(Tcb* holder);
bool priority_disinherit(Tcb* holder);
void priority_disinherit_after_timeout(Tcb* holder, UBaseType_t highest_waiting_priority);
Tcb* increment_mutex_held();

void create_kernel_tasks();

}  // namespace kernel
