// A snapshot table of every kernel task for process monitors, refreshed again
// and again: CPU shares come from the difference between two snapshots.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "thread.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    NimoThreadStackMeasured,   // the unused part of the task's own stack
    NimoThreadStackEstimated,  // scaled from another stack's use
    NimoThreadStackUnknown,    // no figure: 0 would read as an overflow
} NimoThreadStackFigure;

// The texts point into the task's own data: valid while the task exists.
typedef struct {
    NimoThread* thread;  // the task handle; the kernel's own tasks too
    const char* app_id;
    const char* name;
    NimoThreadPriority priority;
    uint32_t stack_address;  // lowest address of the stack
    size_t heap;             // 0 when the task's heap is not accounted
    uint32_t stack_size;
    uint32_t stack_min_free;
    NimoThreadStackFigure stack_figure;  // what stack_min_free is
    const char* state;
    float cpu;  // percent over the last interval
    uint32_t counter_previous;
    uint32_t counter_current;
    uint32_t tick;  // of the snapshot that last saw the task
} NimoThreadListItem;

NimoThreadList* nimo_thread_list_alloc(void);
void nimo_thread_list_free(NimoThreadList* list);
size_t nimo_thread_list_size(const NimoThreadList* list);
NimoThreadListItem* nimo_thread_list_get_at(NimoThreadList* list, size_t position);
// Appends a zero-filled item when the task is not listed yet.
NimoThreadListItem* nimo_thread_list_get_or_insert(NimoThreadList* list, NimoThread* thread);
// Closes a snapshot taken at `tick` with the total run time `runtime`: drops the
// tasks it did not see and computes the others' CPU shares.
void nimo_thread_list_process(NimoThreadList* list, uint32_t runtime, uint32_t tick);
// Share of the last interval spent in interrupt handlers, from 0 to 1.
float nimo_thread_list_get_isr_time(const NimoThreadList* list);

#ifdef __cplusplus
}
#endif
