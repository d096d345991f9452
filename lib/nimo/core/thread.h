// NimoThread: a kernel task with the bookkeeping the system core needs.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "FreeRTOS.h"
#include "common.h"
#include "task.h"

#ifdef __cplusplus
extern "C" {
#endif

// Declares the thread object, its callback types and the calls that work on it. A caller allocates
// a thread, configures it while stopped, starts it, joins it and then frees it or starts it again.
// NimoThread embeds the kernel's control block, so a NimoThreadId, a task handle and a NimoThread
// pointer are the same address for such a thread. Kernel tasks without a NimoThread have ids too,
// so an id must not be blindly cast to a thread.
typedef struct NimoString NimoString;
typedef struct NimoThread NimoThread;
typedef struct NimoThreadList NimoThreadList;
typedef void* NimoThreadId;

// A run goes Stopped, Starting, Running, Stopping and back to Stopped; the numbers do not follow
// that order, so do not compare them by size.
typedef enum : uint8_t {
    NimoThreadStateStopped = 0,
    NimoThreadStateStopping = 1,
    NimoThreadStateStarting = 2,
    NimoThreadStateRunning = 3,
} NimoThreadState;

typedef enum : uint8_t {
    NimoThreadPriorityIdle = 0,
    NimoThreadPriorityInit = 4,
    NimoThreadPriorityLowest = 14,
    NimoThreadPriorityLow = 15,
    NimoThreadPriorityNormal = 16,
    NimoThreadPriorityHigh = 17,
    NimoThreadPriorityHighest = 18,
    NimoThreadPriorityIsr = 31,
} NimoThreadPriority;

// Signal numbers delivered through a thread's signal callback.
#define NimoSignalExit 0u
#define NimoSignalAboutToExit 1u
#define NimoSignalCustom 100u

typedef int32_t (*NimoThreadCallback)(void* context);
typedef void (*NimoThreadStateCallback)(NimoThread* thread, NimoThreadState state, void* context);
typedef bool (*NimoThreadSignalCallback)(uint32_t signal, void* arg, void* context);
// Called in the printing thread. The data may be the writer's own buffer, so rely on size and not
// on a terminator.
typedef void (*NimoThreadStdoutWriteCallback)(const char* data, size_t size, void* context);
// Returns the number of bytes stored. The size can be 0 when unread text has already filled the
// reader's buffer.
typedef size_t (*NimoThreadStdinReadCallback)(char* buffer, size_t size, NimoWait timeout, void* context);

typedef struct {
    NimoThreadStdoutWriteCallback write_callback;
    NimoString* buffer;
    void* context;
} NimoThreadStdout;

typedef struct {
    NimoThreadStdinReadCallback read_callback;
    NimoString* unread_buffer;
    void* context;
} NimoThreadStdin;

// Owns its stack, both texts and both stdio strings; the context pointers stay the caller's. The
// fields up to stack_size are set while stopped and read when the thread starts or runs, except
// state and ret, which the run itself writes.
struct NimoThread {
    StaticTask_t container;  // first: the kernel's task handle is the thread's address
    StackType_t* stack_buffer;
    // Volatile because join polls it while the thread and the reaper write it from other tasks.
    volatile NimoThreadState state;
    int32_t ret;
    NimoThreadCallback callback;
    void* context;
    NimoThreadStateCallback state_callback;
    void* state_context;
    NimoThreadSignalCallback signal_callback;
    void* signal_context;
    char* name;
    char* appid;
    NimoThreadPriority priority;
    size_t stack_size;
    // Bytes still allocated when the callback returned; written only if heap_trace_enabled is set.
    size_t heap_size;
    NimoThreadStdout output;
    NimoThreadStdin input;
    bool is_service;
    bool heap_trace_enabled;
};

NimoThread* nimo_thread_alloc(void);
NimoThread* nimo_thread_alloc_ex(const char* name, uint32_t stack_size, NimoThreadCallback callback, void* context);
NimoThread* nimo_thread_alloc_service(const char* name, uint32_t stack_size, NimoThreadCallback callback,
                                      void* context);
void nimo_thread_free(NimoThread* thread);
void nimo_thread_set_name(NimoThread* thread, const char* name);
void nimo_thread_set_appid(NimoThread* thread, const char* appid);
void nimo_thread_set_stack_size(NimoThread* thread, size_t stack_size);
void nimo_thread_set_callback(NimoThread* thread, NimoThreadCallback callback);
void nimo_thread_set_context(NimoThread* thread, void* context);
void nimo_thread_set_priority(NimoThread* thread, NimoThreadPriority priority);
void nimo_thread_set_state_callback(NimoThread* thread, NimoThreadStateCallback callback);
void nimo_thread_set_state_context(NimoThread* thread, void* context);
void nimo_thread_set_signal_callback(NimoThread* thread, NimoThreadSignalCallback callback, void* context);
NimoThreadSignalCallback nimo_thread_get_signal_callback(const NimoThread* thread);
NimoThreadState nimo_thread_get_state(NimoThread* thread);

void nimo_thread_start(NimoThread* thread);
bool nimo_thread_join(NimoThread* thread);
NimoThreadId nimo_thread_get_id(NimoThread* thread);
NimoThreadId nimo_thread_get_current_id(void);
NimoThread* nimo_thread_get_current(void);
void nimo_thread_yield(void);
void nimo_thread_suspend(NimoThreadId thread_id);
const char* nimo_thread_get_appid(NimoThreadId thread_id);
uint32_t nimo_thread_get_stack_space(NimoThreadId thread_id);
const char* nimo_thread_state_name(eTaskState state);
bool nimo_thread_enumerate(NimoThreadList* list);

uint32_t nimo_thread_flags_set(NimoThreadId thread_id, uint32_t flags);
// Bit 31 is refused in flags. A timeout of 0 tests without waiting and gives
// NimoFlagErrorResource, not the timeout error, when the flags are not there.
uint32_t nimo_thread_flags_wait(uint32_t flags, uint32_t options, uint32_t timeout);

void nimo_thread_set_stdout_callback(NimoThreadStdoutWriteCallback callback, void* context);
void nimo_thread_set_stdin_callback(NimoThreadStdinReadCallback callback, void* context);
size_t nimo_thread_stdout_write(const char* data, size_t size);
int32_t nimo_thread_stdout_flush(void);
size_t nimo_thread_stdin_read(char* buffer, size_t size, NimoWait timeout);

void nimo_thread_init(void);
// Some task must run this endless loop, or ended threads stay in Stopping and join does not
// return.
[[noreturn]] void nimo_thread_scrub(void);

#ifdef __cplusplus
}
#endif
