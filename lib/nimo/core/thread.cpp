// NimoThread objects: allocation, configuration while stopped, start and the
// body that runs in the new task.
#include "nimo/core/thread.h"

#include <cstdlib>
#include <cstring>

#include "cortex_m.h"
#include "nimo/core/check.h"
#include "nimo/core/kernel.h"
#include "nimo/core/log.h"
#include "nimo/core/memmgr.h"
#include "nimo/core/memmgr_heap.h"
#include "nimo/core/message_queue.h"
#include "nimo/core/string.h"
#include "nimo_hal/memory.h"
#include "thread_i.h"

// Builds threads, lets callers configure them while stopped, and runs them as statically allocated
// FreeRTOS tasks. The state field guards this: start moves a thread from Stopped to Starting, and
// the body in the new task moves it to Running and, once the callback has returned, to Stopping.
// The body then queues its pointer for the reaper, which deletes the task and sets Stopped, the
// state that join polls for. nimo_thread_init must have created that queue before a thread ends.
extern "C" NimoMessageQueue* nimo_thread_scrub_message_queue;

namespace {

constexpr size_t kMaxStackSize = 262140;  // 65535 words
constexpr uint32_t kHeapBalanceDelayMs = 33;

char* copy_text(const char* text) {
    return text ? strdup(text) : nullptr;
}

// Stopped means that no task is using the object, so the setters can write plain fields without a
// lock.
void check_configurable(const NimoThread* thread) {
    nimo_check(thread);
    nimo_check(thread->state == NimoThreadStateStopped);
}

// Decided once, at allocation, from the allocating thread: in Tree mode a child is traced just
// when its allocator is, so tracing spreads down from a traced thread.
bool inherited_heap_trace() {
    NimoThread* current = nimo_thread_get_current();
    switch(nimo_hal_memory_get_heap_track_mode()) {
    case NimoHalMemoryHeapTrackModeAll:
        return true;
    case NimoHalMemoryHeapTrackModeTree:
        return current != nullptr && current->heap_trace_enabled;
    default:
        return false;
    }
}

// A new thread belongs to its creator's appid. The caller copies the text, so the creator may be
// freed first.
const char* inherited_appid() {
    if(xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED) return "driver";
    NimoThread* current = nimo_thread_get_current();
    return current && current->appid ? current->appid : "unknown";
}

void initialise(NimoThread* thread) {
    thread->output.buffer = nimo_string_alloc();
    thread->input.unread_buffer = nimo_string_alloc();
    thread->appid = copy_text(inherited_appid());
    thread->priority = NimoThreadPriorityNormal;
    thread->heap_trace_enabled = inherited_heap_trace();
}

// Runs in the ending thread itself, after its callback. The balance must be read before the trace
// is disabled; 0 is logged as info, and a remainder of, say, 24 as an error.
void log_heap_balance(NimoThread* thread) {
    nimo_delay_ms(kHeapBalanceDelayMs);
    thread->heap_size = memmgr_heap_get_thread_memory(thread);
    const char* name = thread->name ? thread->name : "Thread";
    NimoLogLevel level = thread->heap_size ? NimoLogLevelError : NimoLogLevelInfo;
    nimo_log_print_format(level, "NimoThread", "%s allocation balance: %zu", name, thread->heap_size);
    memmgr_heap_disable_thread_trace(thread);
}

void nimo_thread_body(void* parameter) {
    auto* thread = static_cast<NimoThread*>(parameter);
    nimo_check(thread);
    nimo_check(pvTaskGetThreadLocalStoragePointer(nullptr, kNimoThreadTlsSlot) == nullptr);
    // From here on nimo_thread_get_current finds this thread, which the stdio functions need.
    vTaskSetThreadLocalStoragePointer(nullptr, kNimoThreadTlsSlot, thread);
    nimo_check(thread->state == NimoThreadStateStarting);
    nimo_thread_set_state(thread, NimoThreadStateRunning);
    if(thread->heap_trace_enabled) memmgr_heap_enable_thread_trace(thread);

    thread->ret = thread->callback(thread->context);

    if(thread->is_service) nimo_crash("Service threads MUST NOT return");
    if(thread->heap_trace_enabled) log_heap_balance(thread);
    nimo_check(thread->state == NimoThreadStateRunning);
    // Flush before the hand-over: an unfinished last line would otherwise stay in the buffer, and
    // after the put below the reaper may delete this task at any moment.
    nimo_thread_stdout_flush();
    nimo_thread_set_state(thread, NimoThreadStateStopping);
    nimo_check(nimo_message_queue_put(nimo_thread_scrub_message_queue, &thread, NimoWaitForever) == NimoStatusOk);
    // A FreeRTOS task function must not return, so the task waits here to be deleted; the next
    // line is reached only if something resumes it.
    vTaskSuspend(nullptr);
    nimo_crash("You are doing it wrong");
}

}  // namespace

// The state callback runs in the task that makes the change: the starter's for Starting, the
// thread's own for Running and Stopping, the reaper's for Stopped.
void nimo_thread_set_state(NimoThread* thread, NimoThreadState state) {
    nimo_assert(thread);
    thread->state = state;
    if(thread->state_callback) thread->state_callback(thread, state, thread->state_context);
}

extern "C" {

NimoThread* nimo_thread_alloc(void) {
    auto* thread = static_cast<NimoThread*>(malloc(sizeof(NimoThread)));
    initialise(thread);
    return thread;
}

NimoThread* nimo_thread_alloc_ex(const char* name, uint32_t stack_size, NimoThreadCallback callback,
                                 void* context) {
    NimoThread* thread = nimo_thread_alloc();
    nimo_thread_set_name(thread, name);
    nimo_thread_set_stack_size(thread, stack_size);
    nimo_thread_set_callback(thread, callback);
    nimo_thread_set_context(thread, context);
    return thread;
}

NimoThread* nimo_thread_alloc_service(const char* name, uint32_t stack_size, NimoThreadCallback callback,
                                      void* context) {
    auto* thread = static_cast<NimoThread*>(memmgr_alloc_from_pool(sizeof(NimoThread)));
    initialise(thread);
    // Assigned directly because nimo_thread_set_stack_size refuses services: it would free the old
    // stack, and pool memory does not go back to the heap.
    thread->stack_buffer = static_cast<StackType_t*>(memmgr_alloc_from_pool(stack_size));
    thread->stack_size = stack_size;
    thread->is_service = true;
    nimo_thread_set_name(thread, name);
    nimo_thread_set_callback(thread, callback);
    nimo_thread_set_context(thread, context);
    return thread;
}

// Join a started thread first: once it is Stopped the reaper has deleted its task, so nothing runs
// on the stack freed here.
void nimo_thread_free(NimoThread* thread) {
    check_configurable(thread);
    nimo_check(!thread->is_service);
    free(thread->name);
    free(thread->appid);
    free(thread->stack_buffer);
    nimo_string_free(thread->output.buffer);
    nimo_string_free(thread->input.unread_buffer);
    free(thread);
}

void nimo_thread_set_name(NimoThread* thread, const char* name) {
    check_configurable(thread);
    free(thread->name);
    thread->name = copy_text(name);
}

void nimo_thread_set_appid(NimoThread* thread, const char* appid) {
    check_configurable(thread);
    free(thread->appid);
    thread->appid = copy_text(appid);
}

void nimo_thread_set_stack_size(NimoThread* thread, size_t stack_size) {
    check_configurable(thread);
    nimo_check(stack_size != 0);
    nimo_check(stack_size <= kMaxStackSize);
    // The size is in bytes and start divides it by 4: 2048 becomes 512 words, while 2050 is
    // refused.
    nimo_check(stack_size % 4 == 0);
    nimo_check(!thread->is_service);
    free(thread->stack_buffer);
    thread->stack_buffer = static_cast<StackType_t*>(malloc(stack_size));
    thread->stack_size = stack_size;
}

void nimo_thread_set_callback(NimoThread* thread, NimoThreadCallback callback) {
    check_configurable(thread);
    thread->callback = callback;
}

void nimo_thread_set_context(NimoThread* thread, void* context) {
    check_configurable(thread);
    thread->context = context;
}

void nimo_thread_set_priority(NimoThread* thread, NimoThreadPriority priority) {
    check_configurable(thread);
    nimo_check(priority <= NimoThreadPriorityIsr);
    thread->priority = priority;
}

void nimo_thread_set_state_callback(NimoThread* thread, NimoThreadStateCallback callback) {
    check_configurable(thread);
    thread->state_callback = callback;
}

void nimo_thread_set_state_context(NimoThread* thread, void* context) {
    check_configurable(thread);
    thread->state_context = context;
}

void nimo_thread_set_signal_callback(NimoThread* thread, NimoThreadSignalCallback callback, void* context) {
    nimo_check(thread);
    // A running thread may change its own handler, but no other thread may swap the callback and
    // context under it.
    nimo_check(thread->state == NimoThreadStateStopped || thread == nimo_thread_get_current());
    thread->signal_callback = callback;
    thread->signal_context = context;
}

NimoThreadSignalCallback nimo_thread_get_signal_callback(const NimoThread* thread) {
    nimo_check(thread);
    return thread->signal_callback;
}

NimoThreadState nimo_thread_get_state(NimoThread* thread) {
    nimo_check(thread);
    return thread->state;
}

void nimo_thread_start(NimoThread* thread) {
    nimo_check(thread);
    nimo_check(thread->callback);
    nimo_check(thread->state == NimoThreadStateStopped);
    nimo_check(thread->stack_size != 0);
    // Must come before the task is created: a higher-priority task can run at once, inside
    // xTaskCreateStatic, and its body insists on finding Starting.
    nimo_thread_set_state(thread, NimoThreadStateStarting);
    TaskHandle_t task = xTaskCreateStatic(nimo_thread_body, thread->name, thread->stack_size / 4, thread,
                                          thread->priority, thread->stack_buffer, &thread->container);
    nimo_check(task == reinterpret_cast<TaskHandle_t>(thread));
}

// Polls every 2 ticks without a time limit, so it returns only when the reaper has set Stopped. A
// thread joining itself would wait forever, hence the check.
bool nimo_thread_join(NimoThread* thread) {
    nimo_check(thread);
    nimo_check(!thread->is_service);
    nimo_check(thread != nimo_thread_get_current());
    while(thread->state != NimoThreadStateStopped) nimo_delay_tick(2);
    return true;
}

NimoThreadId nimo_thread_get_id(NimoThread* thread) {
    nimo_check(thread);
    return thread;
}

NimoThreadId nimo_thread_get_current_id(void) {
    return xTaskGetCurrentTaskHandle();
}

// Null before the first task exists, and also in a task whose slot is empty, such as the kernel's
// idle task.
NimoThread* nimo_thread_get_current(void) {
    if(xTaskGetCurrentTaskHandle() == nullptr) return nullptr;
    return static_cast<NimoThread*>(pvTaskGetThreadLocalStoragePointer(nullptr, kNimoThreadTlsSlot));
}

void nimo_thread_yield(void) {
    nimo_check(cm_get_ipsr() == 0);
    portYIELD();
    cm_barrier();
}

void nimo_thread_suspend(NimoThreadId thread_id) {
    // The kernel takes a null handle to mean the calling task, so the check above keeps a missing
    // id from suspending the caller.
    nimo_check(thread_id);
    vTaskSuspend(static_cast<TaskHandle_t>(thread_id));
}

// The result is the thread's own string, not a copy: it lasts until nimo_thread_set_appid or
// nimo_thread_free releases it.
const char* nimo_thread_get_appid(NimoThreadId thread_id) {
    if(cm_get_ipsr() != 0 || thread_id == nullptr) return "system";
    auto* thread = static_cast<NimoThread*>(
        pvTaskGetThreadLocalStoragePointer(static_cast<TaskHandle_t>(thread_id), kNimoThreadTlsSlot));
    return thread ? thread->appid : "system";
}

// The least free space the stack has had so far, not the present one. The kernel counts words, so
// a mark of 50 gives 200 bytes.
uint32_t nimo_thread_get_stack_space(NimoThreadId thread_id) {
    if(cm_get_ipsr() != 0 || thread_id == nullptr) return 0;
    return uxTaskGetStackHighWaterMark(static_cast<TaskHandle_t>(thread_id)) * 4;
}

const char* nimo_thread_state_name(eTaskState state) {
    static constexpr const char* kNames[] = {"Running", "Ready", "Blocked", "Suspended", "Deleted", "Invalid"};
    auto index = static_cast<unsigned>(state);
    return index < sizeof(kNames) / sizeof(kNames[0]) ? kNames[index] : "?";
}

}  // extern "C"
