// Tasks and the scheduler: ready lists, delays, suspension, tick and context selection.
#include <cstring>

#include "kernel_internal.h"
#include "timers.h"

namespace kernel {

// Keeps tasks on lists that tell what they are doing, and picks the next one to run. A task's
// state_item sits on a ready, delayed, suspended or terminated list, while its event_item sits on
// the list of the object it waits for or on pending_ready_list. Blocking takes state_item off its
// ready list, and a tick, an event or an abort brings it back; switch_context then runs the head
// of the highest non-empty ready list. While the scheduler is suspended, event wake-ups and ticks
// are parked, and xTaskResumeAll replays them. The lists must be initialised before the first task
// is linked.
static_assert(sizeof(Tcb) <= sizeof(StaticTask_t), "StaticTask_t too small for the task control block");

Tcb* volatile current_tcb = nullptr;

namespace {

List ready_lists[configMAX_PRIORITIES];
List delayed_list;
List suspended_list;
List terminated_list;
// Holds tasks woken while the scheduler was suspended. They are linked by event_item, because
// state_item stays on its old list until move_pending_ready runs.
List pending_ready_list;
List all_tasks;

// Kept in 64 bits so that the wake ticks in delayed_list compare without wrap handling; the public
// functions return it cut down to TickType_t.
uint64_t tick_count = 0;
uint64_t pended_ticks = 0;
UBaseType_t scheduler_suspended_count = 0;
bool scheduler_running = false;
// Remembers a switch that is still due; switch_context clears it when it selects a task.
bool yield_pending = false;
UBaseType_t task_counter = 0;
uint32_t last_switch_time = 0;
Tcb* idle_tcb = nullptr;

bool lists_ready = false;

void init_lists() {
    // Tasks may be created before the scheduler starts, and a second initialisation would drop
    // those already linked, so later calls do nothing until reset_state clears the flag.
    if(lists_ready) return;
    for(auto& list : ready_lists) list.init();
    delayed_list.init();
    suspended_list.init();
    terminated_list.init();
    pending_ready_list.init();
    all_tasks.init();
    lists_ready = true;
}

void add_to_ready(Tcb* tcb) {
    ready_lists[tcb->priority].push_back(&tcb->state_item);
}

void reset_tcb(Tcb* tcb, const char* name, uint32_t depth, UBaseType_t priority, StackType_t* stack) {
    // Zeroing gives the list items a null container, which the code reads as being on no list. It
    // also terminates the name, since strncpy below adds no terminator when the name fills its
    // limit.
    std::memset(static_cast<void*>(tcb), 0, sizeof(Tcb));
    tcb->state_item.owner = tcb;
    tcb->event_item.owner = tcb;
    tcb->all_item.owner = tcb;
    tcb->priority = priority;
    tcb->base_priority = priority;
    tcb->event_item.key = event_key(priority);
    tcb->stack = stack;
    tcb->stack_depth = depth;
    if(name) {
        std::strncpy(tcb->name, name, configMAX_TASK_NAME_LEN - 1);
    }
    tcb->task_number = ++task_counter;
}

bool in_list(const ListItem& item, const List& list) {
    return item.container == &list;
}

bool waiting_for_notification(const Tcb* tcb) {
    for(auto state : tcb->notify_state) {
        if(state == NotifyState::Waiting) return true;
    }
    return false;
}

// Suspended by vTaskSuspend, as opposed to blocked without a time-out.
bool task_suspended(const Tcb* tcb) {
    return in_list(tcb->state_item, suspended_list) && tcb->event_item.container == nullptr &&
           !waiting_for_notification(tcb);
}

// Both links go together, so a task that timed out or was deleted doesn't remain among an object's
// waiters.
void unlink_task(Tcb* tcb) {
    List::remove(&tcb->state_item);
    List::remove(&tcb->event_item);
}

bool unblock_expired() {
    bool switch_required = false;
    while(!delayed_list.empty()) {
        ListItem* item = delayed_list.first();
        // The list is sorted by wake tick, so the first key in the future ends the scan: at tick
        // 50, keys 48 and 50 are released and 51 stays.
        if(item->key > tick_count) break;
        Tcb* tcb = static_cast<Tcb*>(item->owner);
        unlink_task(tcb);
        add_to_ready(tcb);
        if(tcb->priority > current_tcb->priority) switch_required = true;
    }
    return switch_required;
}

UBaseType_t top_ready_priority() {
    // The comparison comes before the decrement, so the unsigned p runs from configMAX_PRIORITIES
    // - 1 down to 0 and the loop ends without using a wrapped index.
    for(UBaseType_t p = configMAX_PRIORITIES; p-- > 0;) {
        if(!ready_lists[p].empty()) return p;
    }
    return 0;
}

uint32_t stack_high_water_mark(const Tcb* tcb) {
    return port::stack_high_water_mark(tcb->port, tcb->stack_depth);
}

void account_run_time() {
    uint32_t now = port::run_time_counter();
    // Unsigned subtraction gives the right slice even if the counter wrapped once since the last
    // switch.
    if(current_tcb) current_tcb->run_time += now - last_switch_time;
    last_switch_time = now;
}

}  // namespace

bool scheduler_suspended() {
    return scheduler_suspended_count != 0;
}

uint64_t tick_now() {
    return tick_count;
}

// UINT64_MAX stands for no timed wait at all, so a caller can compare the result without a special
// case.
uint64_t next_unblock_tick() {
    return delayed_list.empty() ? UINT64_MAX : delayed_list.first()->key;
}

// Advances time without waking tasks, so it has to stop short of the next wake tick: with a task
// due at 60 and the count at 50, at most 9 ticks may be skipped.
void step_ticks(uint64_t ticks) {
    configASSERT(tick_count + ticks < next_unblock_tick());
    tick_count += ticks;
}

// Takes the current task off its ready list, but the task keeps running until the caller yields.
// Resetting delay_aborted keeps an earlier abort from ending this new wait.
void block_current(TickType_t ticks) {
    Tcb* tcb = current_tcb;
    tcb->delay_aborted = false;
    List::remove(&tcb->state_item);
    // A wait without a time-out goes on the suspended list, which the tick doesn't scan;
    // task_suspended tells such waiters from suspended tasks.
    if(ticks == portMAX_DELAY) {
        suspended_list.push_back(&tcb->state_item);
    } else {
        tcb->state_item.key = tick_count + ticks;
        delayed_list.insert_sorted(&tcb->state_item);
    }
}

void place_on_event_list(List* list, TickType_t ticks) {
    // Refreshed at each wait, because apply_priority updates the key only while the item is
    // queued, and the priority may have changed since.
    current_tcb->event_item.key = event_key(current_tcb->priority);
    list->insert_sorted(&current_tcb->event_item);
    block_current(ticks);
}

void place_on_unordered_event_list(List* list, uint32_t value, TickType_t ticks) {
    // Holds what the task waits for while it is blocked. remove_from_unordered_event_list replaces
    // it with the result, which the woken task collects through reset_event_item_value.
    current_tcb->event_value = value;
    list->push_back(&current_tcb->event_item);
    block_current(ticks);
}

// Returns true when the woken task outranks the current one. The event item must leave the
// object's list first, since it is also the link used for pending_ready_list.
bool ready_from_blocked(Tcb* tcb) {
    List::remove(&tcb->event_item);
    if(scheduler_suspended_count == 0) {
        List::remove(&tcb->state_item);
        add_to_ready(tcb);
    } else {
        pending_ready_list.push_back(&tcb->event_item);
    }
    if(tcb->priority > current_tcb->priority) {
        // The wish is stored as well as returned, so a caller that ignores the result still gets
        // its switch at a later tick or xTaskResumeAll.
        yield_pending = true;
        return true;
    }
    return false;
}

bool remove_from_event_list(List* list) {
    if(list->empty()) return false;
    return ready_from_blocked(static_cast<Tcb*>(list->first()->owner));
}

void remove_from_unordered_event_list(ListItem* item, uint32_t value) {
    Tcb* tcb = static_cast<Tcb*>(item->owner);
    tcb->event_value = value;
    ready_from_blocked(tcb);
}

uint32_t reset_event_item_value() {
    uint32_t value = current_tcb->event_value;
    current_tcb->event_value = 0;
    current_tcb->event_item.key = event_key(current_tcb->priority);
    return value;
}

void missed_yield() {
    yield_pending = true;
}

void apply_priority(Tcb* tcb, UBaseType_t priority) {
    // Has to be tested before the priority changes, because the old priority names the ready list
    // the task is on.
    bool ready = tcb->state_item.container == &ready_lists[tcb->priority];
    if(ready) List::remove(&tcb->state_item);
    tcb->priority = priority;
    if(ready) add_to_ready(tcb);
    // A task on pending_ready_list no longer waits for an object, so it isn't sorted there;
    // move_pending_ready later files it under its new priority.
    if(tcb->event_item.container != nullptr && tcb->event_item.container != &pending_ready_list) {
        // Re-sort the waiter among the object's other waiters.
        List* list = tcb->event_item.container;
        List::remove(&tcb->event_item);
        tcb->event_item.key = event_key(priority);
        list->insert_sorted(&tcb->event_item);
    }
}

void switch_context() {
    // The current task goes on running, and the request is kept for xTaskResumeAll to carry out.
    if(scheduler_suspended_count != 0 || !scheduler_running) {
        yield_pending = true;
        return;
    }
    yield_pending = false;
    account_run_time();
    UBaseType_t priority = top_ready_priority();
    List& list = ready_lists[priority];
    // Equal priorities take turns: the task leaving the CPU goes behind its peers.
    if(list.count > 1 && list.first()->owner == current_tcb) {
        // With A and B ready at one priority and A running, A moves behind B and B runs. If A has
        // just blocked, B is already first and nothing is rotated.
        ListItem* item = list.first();
        List::remove(item);
        list.push_back(item);
    }
    current_tcb = static_cast<Tcb*>(list.first()->owner);
}

void* running_context() {
    return current_tcb->port;
}

void reset_state() {
    // With the flag cleared, init_lists really runs again and empties the lists, so tasks from
    // before the reset are no longer known to the scheduler.
    lists_ready = false;
    init_lists();
    tick_count = 0;
    pended_ticks = 0;
    scheduler_suspended_count = 0;
    scheduler_running = false;
    yield_pending = false;
    task_counter = 0;
    last_switch_time = 0;
    current_tcb = nullptr;
    idle_tcb = nullptr;
}

// Each task's list membership ends with it; the processor port drops its context.
static void forget_task(Tcb* tcb) {
    unlink_task(tcb);
    List::remove(&tcb->all_item);
}

static void idle_task(void*) {
    for(;;) {
        while(!terminated_list.empty()) {
            Tcb* tcb = static_cast<Tcb*>(terminated_list.first()->owner);
            // Unlinking is all that's left to do, since the control block and stack belong to
            // whoever created the task.
            List::remove(&tcb->state_item);
        }
        // The count includes the idle task itself, so more than one means a peer at idle priority
        // is ready and the processor shouldn't sleep.
        if(ready_lists[tskIDLE_PRIORITY].count > 1) {
            taskYIELD();
        } else {
            port::wait_for_interrupt();
        }
    }
}

void create_kernel_tasks() {
    StaticTask_t* tcb_buffer = nullptr;
    StackType_t* stack = nullptr;
    uint32_t depth = 0;
    vApplicationGetIdleTaskMemory(&tcb_buffer, &stack, &depth);
    idle_tcb = to_tcb(xTaskCreateStatic(idle_task, configIDLE_TASK_NAME, depth, nullptr, tskIDLE_PRIORITY, stack,
                                        tcb_buffer));
    configASSERT(idle_tcb != nullptr);
    configASSERT(xTimerCreateTimerTask() == pdPASS);
}

}  // namespace kernel

using namespace kernel;

extern "C" {

TaskHandle_t xTaskCreateStatic(TaskFunction_t code, const char* name, uint32_t depth, void* parameter,
                               UBaseType_t priority, StackType_t* stack, StaticTask_t* buffer) {
    configASSERT(buffer != nullptr && stack != nullptr && code != nullptr);
    configASSERT(priority < configMAX_PRIORITIES);
    init_lists();
    // The control block lives in the caller's buffer, so the buffer and the stack must stay valid
    // for as long as the task exists.
    Tcb* tcb = reinterpret_cast<Tcb*>(buffer);
    reset_tcb(tcb, name, depth, priority, stack);
    // Painted so that the high-water mark can be read back.
    std::memset(stack, 0xA5, depth * sizeof(StackType_t));
    tcb->port = port::create_task_context(code, parameter);
    taskENTER_CRITICAL();
    all_tasks.push_back(&tcb->all_item);
    add_to_ready(tcb);
    bool preempt = false;
    // Before the start, current_tcb follows the task that is to run first: the highest priority,
    // and the newest among equals. With tasks created at 2, 3 and 3, it ends on the third. Once
    // running, a higher priority asks for a yield instead.
    if(current_tcb == nullptr || (!scheduler_running && tcb->priority >= current_tcb->priority)) {
        current_tcb = tcb;
    } else if(scheduler_running && tcb->priority > current_tcb->priority) {
        preempt = true;
    }
    taskEXIT_CRITICAL();
    if(preempt) taskYIELD();
    return reinterpret_cast<TaskHandle_t>(tcb);
}

void vTaskDelete(TaskHandle_t handle) {
    taskENTER_CRITICAL();
    Tcb* tcb = tcb_or_current(handle);
    // A task can't release the context it is running on, so one deleting itself goes to
    // terminated_list and leaves through the port. Another task's context is released at the end
    // of this function.
    bool self = tcb == current_tcb && scheduler_running;
    forget_task(tcb);
    if(self) terminated_list.push_back(&tcb->state_item);
    taskEXIT_CRITICAL();
    if(self) {
        configASSERT(scheduler_suspended_count == 0);
        port::exit_current_task();
    }
    port::release_task_context(tcb->port);
    tcb->port = nullptr;
}

void vTaskDelay(TickType_t ticks) {
    // Zero ticks makes this a plain yield: the task stays ready and lets its equals take a turn.
    if(ticks > 0) {
        configASSERT(scheduler_suspended_count == 0);
        taskENTER_CRITICAL();
        block_current(ticks);
        taskEXIT_CRITICAL();
    }
    portYIELD_WITHIN_API();
}

BaseType_t xTaskDelayUntil(TickType_t* previous_wake, TickType_t increment) {
    configASSERT(previous_wake != nullptr && increment > 0);
    taskENTER_CRITICAL();
    TickType_t now = static_cast<TickType_t>(tick_count);
    TickType_t wake = *previous_wake + increment;
    // Unsigned differences stay right when the tick count wraps. With *previous_wake at 100, an
    // increment of 50 and now at 130, waited is 30 and the task blocks for 20 ticks. At 170 it
    // doesn't block, yet *previous_wake becomes 150, so lateness doesn't shift the period.
    TickType_t waited = now - *previous_wake;
    bool should_delay = waited < increment;
    *previous_wake = wake;
    if(should_delay) block_current(wake - now);
    taskEXIT_CRITICAL();
    portYIELD_WITHIN_API();
    return should_delay ? pdTRUE : pdFALSE;
}

void vTaskSuspend(TaskHandle_t handle) {
    taskENTER_CRITICAL();
    Tcb* tcb = tcb_or_current(handle);
    unlink_task(tcb);
    suspended_list.push_back(&tcb->state_item);
    // A slot left at Waiting would make task_suspended take this task for a blocked one, and a
    // notification would then wake it.
    for(auto& state : tcb->notify_state) {
        if(state == NotifyState::Waiting) state = NotifyState::NotWaiting;
    }
    bool self = tcb == current_tcb;
    taskEXIT_CRITICAL();
    if(self && scheduler_running) {
        configASSERT(scheduler_suspended_count == 0);
        portYIELD_WITHIN_API();
    }
}

static bool resume_task(Tcb* tcb) {
    // Tasks blocked without a time-out share suspended_list, and resuming must not cut their wait
    // short.
    if(tcb == current_tcb || !task_suspended(tcb)) return false;
    List::remove(&tcb->state_item);
    add_to_ready(tcb);
    return tcb->priority > current_tcb->priority;
}

void vTaskResume(TaskHandle_t handle) {
    configASSERT(handle != nullptr);
    taskENTER_CRITICAL();
    bool preempt = resume_task(to_tcb(handle));
    taskEXIT_CRITICAL();
    if(preempt) taskYIELD();
}

BaseType_t xTaskResumeFromISR(TaskHandle_t handle) {
    configASSERT(handle != nullptr);
    UBaseType_t mask = taskENTER_CRITICAL_FROM_ISR();
    Tcb* tcb = to_tcb(handle);
    BaseType_t yield = pdFALSE;
    if(tcb != current_tcb && task_suspended(tcb)) {
        // With the scheduler suspended the ready lists are left alone and the task is parked. A
        // repeated call then finds event_item on a list, so task_suspended is false and the task
        // isn't added twice.
        if(scheduler_suspended_count == 0) {
            List::remove(&tcb->state_item);
            add_to_ready(tcb);
        } else {
            pending_ready_list.push_back(&tcb->event_item);
        }
        if(tcb->priority > current_tcb->priority) {
            yield_pending = true;
            yield = pdTRUE;
        }
    }
    taskEXIT_CRITICAL_FROM_ISR(mask);
    return yield;
}

UBaseType_t uxTaskPriorityGet(TaskHandle_t handle) {
    taskENTER_CRITICAL();
    UBaseType_t priority = tcb_or_current(handle)->priority;
    taskEXIT_CRITICAL();
    return priority;
}

UBaseType_t uxTaskPriorityGetFromISR(TaskHandle_t handle) {
    UBaseType_t mask = taskENTER_CRITICAL_FROM_ISR();
    UBaseType_t priority = tcb_or_current(handle)->priority;
    taskEXIT_CRITICAL_FROM_ISR(mask);
    return priority;
}

void vTaskPrioritySet(TaskHandle_t handle, UBaseType_t priority) {
    configASSERT(priority < configMAX_PRIORITIES);
    taskENTER_CRITICAL();
    Tcb* tcb = tcb_or_current(handle);
    // An inherited priority stays until the mutex is given back.
    bool inherited = tcb->priority != tcb->base_priority;
    // With a base of 2 raised to 5, setting 3 changes only the base for now, while setting 7
    // changes both.
    if(!inherited || priority > tcb->priority) apply_priority(tcb, priority);
    tcb->base_priority = priority;
    // Comparing with the top ready list covers both reasons to switch: another task was raised
    // above the current one, or the current one was lowered below a ready task.
    bool yield = scheduler_running && top_ready_priority() > current_tcb->priority;
    taskEXIT_CRITICAL();
    if(yield) taskYIELD();
}

eTaskState eTaskGetState(TaskHandle_t handle) {
    configASSERT(handle != nullptr);
    Tcb* tcb = to_tcb(handle);
    if(tcb == current_tcb) return eRunning;
    taskENTER_CRITICAL();
    eTaskState state = eInvalid;
    const List* list = tcb->state_item.container;
    // Tested first, because a parked task's state_item is still on the delayed or suspended list
    // and would be reported as blocked or suspended.
    if(tcb->event_item.container == &pending_ready_list) {
        state = eReady;
    } else if(list == &delayed_list) {
        state = eBlocked;
    } else if(list == &suspended_list) {
        state = task_suspended(tcb) ? eSuspended : eBlocked;
    } else if(list == &terminated_list) {
        state = eDeleted;
    } else if(list != nullptr) {
        state = eReady;
    }
    taskEXIT_CRITICAL();
    return state;
}

char* pcTaskGetName(TaskHandle_t handle) {
    return tcb_or_current(handle)->name;
}

UBaseType_t uxTaskGetStackHighWaterMark(TaskHandle_t handle) {
    return stack_high_water_mark(tcb_or_current(handle));
}

TaskHandle_t xTaskGetCurrentTaskHandle(void) {
    return reinterpret_cast<TaskHandle_t>(current_tcb);
}

TaskHandle_t xTaskGetIdleTaskHandle(void) {
    return reinterpret_cast<TaskHandle_t>(idle_tcb);
}

void vTaskStartScheduler(void) {
    init_lists();
    // Done while scheduler_running is false, so creating these tasks may choose current_tcb but
    // can't yield.
    create_kernel_tasks();
    scheduler_running = true;
    last_switch_time = port::run_time_counter();
    port::start_first_task();
}

void vTaskEndScheduler(void) {
    port::end_scheduler();
}

// Calls nest, and each one needs its own xTaskResumeAll. Ticks go on arriving meanwhile, but are
// counted in pended_ticks.
void vTaskSuspendAll(void) {
    scheduler_suspended_count++;
}

static void move_pending_ready() {
    while(!pending_ready_list.empty()) {
        Tcb* tcb = static_cast<Tcb*>(pending_ready_list.first()->owner);
        List::remove(&tcb->event_item);
        List::remove(&tcb->state_item);
        add_to_ready(tcb);
        if(tcb->priority > current_tcb->priority) yield_pending = true;
    }
}

BaseType_t xTaskResumeAll(void) {
    configASSERT(scheduler_suspended_count > 0);
    BaseType_t yielded = pdFALSE;
    taskENTER_CRITICAL();
    // Only the outermost resume replays what was parked. The count is already 0 by then, so
    // xTaskIncrementTick processes each pended tick instead of adding it to pended_ticks again.
    if(--scheduler_suspended_count == 0 && scheduler_running) {
        move_pending_ready();
        for(; pended_ticks > 0; pended_ticks--) {
            if(xTaskIncrementTick()) yield_pending = true;
        }
        if(yield_pending) yielded = pdTRUE;
    }
    taskEXIT_CRITICAL();
    if(yielded) taskYIELD();
    return yielded;
}

BaseType_t xTaskGetSchedulerState(void) {
    if(!scheduler_running) return taskSCHEDULER_NOT_STARTED;
    return scheduler_suspended_count == 0 ? taskSCHEDULER_RUNNING : taskSCHEDULER_SUSPENDED;
}

TickType_t xTaskGetTickCount(void) {
    return static_cast<TickType_t>(tick_count);
}

TickType_t xTaskGetTickCountFromISR(void) {
    return static_cast<TickType_t>(tick_count);
}

BaseType_t xTaskIncrementTick(void) {
    if(scheduler_suspended_count != 0) {
        pended_ticks++;
        return pdFALSE;
    }
    tick_count++;
    bool switch_required = unblock_expired();
    // Gives equal priorities their time slices: a second ready task at the current priority is
    // enough to ask for a switch at each tick.
    if(ready_lists[current_tcb->priority].count > 1) switch_required = true;
    if(yield_pending) switch_required = true;
    return switch_required ? pdTRUE : pdFALSE;
}

void vTaskSetTimeOutState(TimeOut_t* timeout) {
    configASSERT(timeout != nullptr);
    taskENTER_CRITICAL();
    // Splits the 64-bit count into the two fields, so tick 0x100000005 is stored as 1 and 5;
    // xTaskCheckForTimeOut joins them again.
    timeout->xOverflowCount = static_cast<BaseType_t>(tick_count >> 32);
    timeout->xTimeOnEntering = static_cast<TickType_t>(tick_count);
    taskEXIT_CRITICAL();
}

BaseType_t xTaskCheckForTimeOut(TimeOut_t* timeout, TickType_t* ticks_to_wait) {
    configASSERT(timeout != nullptr && ticks_to_wait != nullptr);
    taskENTER_CRITICAL();
    BaseType_t expired = pdFALSE;
    uint64_t entered = (static_cast<uint64_t>(static_cast<uint32_t>(timeout->xOverflowCount)) << 32) |
                       timeout->xTimeOnEntering;
    // For a wait of 100 entered at tick 1000, a check at 1030 leaves 70 and restarts the entry at
    // 1030. A check at 1100 then finds 70 elapsed, which isn't below 70, so the wait has expired.
    uint64_t elapsed = tick_count - entered;
    // An abort counts as a time-out even when ticks remain or the wait has no limit, and the flag
    // is used up by reporting it once.
    if(current_tcb->delay_aborted) {
        current_tcb->delay_aborted = false;
        expired = pdTRUE;
    } else if(*ticks_to_wait == portMAX_DELAY) {
        expired = pdFALSE;
    } else if(elapsed < *ticks_to_wait) {
        *ticks_to_wait -= static_cast<TickType_t>(elapsed);
        timeout->xOverflowCount = static_cast<BaseType_t>(tick_count >> 32);
        timeout->xTimeOnEntering = static_cast<TickType_t>(tick_count);
    } else {
        *ticks_to_wait = 0;
        expired = pdTRUE;
    }
    taskEXIT_CRITICAL();
    return expired;
}

BaseType_t xTaskAbortDelay(TaskHandle_t handle) {
    configASSERT(handle != nullptr);
    Tcb* tcb = to_tcb(handle);
    taskENTER_CRITICAL();
    // eTaskGetState enters a critical section inside this one, so the sections have to nest.
    // Running, ready and suspended tasks aren't touched and give pdFAIL.
    bool blocked = eTaskGetState(handle) == eBlocked;
    bool preempt = false;
    if(blocked) {
        unlink_task(tcb);
        tcb->delay_aborted = true;
        add_to_ready(tcb);
        preempt = tcb->priority > current_tcb->priority;
    }
    taskEXIT_CRITICAL();
    if(preempt) taskYIELD();
    return blocked ? pdPASS : pdFAIL;
}

UBaseType_t uxTaskGetNumberOfTasks(void) {
    return all_tasks.count;
}

UBaseType_t uxTaskGetSystemState(TaskStatus_t* statuses, UBaseType_t size, uint32_t* total_run_time) {
    // No other task can run and change all_tasks during the walk.
    vTaskSuspendAll();
    UBaseType_t n = 0;
    // An array too small for all the tasks gets no entries, and the result is 0.
    if(size >= all_tasks.count) {
        // Charges the current task up to this moment, since its run_time otherwise grows only at a
        // switch.
        account_run_time();
        for(ListItem* item = all_tasks.first(); item != all_tasks.end(); item = item->next, n++) {
            Tcb* tcb = static_cast<Tcb*>(item->owner);
            TaskHandle_t handle = reinterpret_cast<TaskHandle_t>(tcb);
            statuses[n] = TaskStatus_t{handle,
                                       tcb->name,
                                       tcb->task_number,
                                       eTaskGetState(handle),
                                       tcb->priority,
                                       tcb->base_priority,
                                       tcb->run_time,
                                       tcb->stack,
                                       tcb->stack + tcb->stack_depth - 1,
                                       stack_high_water_mark(tcb)};
        }
        if(total_run_time) *total_run_time = port::run_time_counter();
    }
    xTaskResumeAll();
    return n;
}

uint32_t ulTaskGetIdleRunTimeCounter(void) {
    return idle_tcb ? idle_tcb->run_time : 0;
}

}  // extern "C"
