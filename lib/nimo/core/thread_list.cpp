#include "nimo/core/thread_list.h"

#include <stdlib.h>

#include "FreeRTOS.h"
#include "containers/dict.h"
#include "nimo/core/check.h"
#include "nimo/core/kernel.h"
#include "nimo/core/memmgr_heap.h"
#include "nimo_hal/interrupt.h"
#include "nimo_hal/memory.h"
#include "task.h"

struct NimoThreadList {
    NimoThreadListItem** items;  // in order of first appearance
    size_t items_count;
    size_t items_capacity;
    nimo::Dict<NimoThread*, NimoThreadListItem*> search;
    uint32_t runtime_previous;
    uint32_t runtime_current;
    uint32_t isr_previous;
    uint32_t isr_current;
};

namespace {

// Percent of the run time between the two last snapshots that a task used.
float cpu_share(const NimoThreadListItem* item, uint32_t runtime_span) {
    uint32_t used = item->counter_current - item->counter_previous;
    // A task seen for the first time has no previous counter to compare with.
    if(used == 0 || item->counter_previous == 0 || item->counter_current == 0 || runtime_span == 0) return 0;
    float share = static_cast<float>(used) / static_cast<float>(runtime_span) * 100.0f;
    // Beyond that the counters are not from one task's life (a thread object
    // started again keeps its handle but restarts its counter).
    return share > 200.0f ? 0 : share;
}

void append_item(NimoThreadList* list, NimoThreadListItem* item) {
    if(list->items_count == list->items_capacity) {
        list->items_capacity = list->items_capacity ? list->items_capacity * 2 : 8;
        list->items = static_cast<NimoThreadListItem**>(
            realloc(list->items, list->items_capacity * sizeof(NimoThreadListItem*)));
    }
    list->items[list->items_count++] = item;
}

// An estimated watermark of 0 says only that the scaled use reached the stack's size.
NimoThreadStackFigure stack_figure(uint32_t min_free) {
    if(!nimo_hal_memory_stack_watermark_is_estimate()) return NimoThreadStackMeasured;
    return min_free == 0 ? NimoThreadStackUnknown : NimoThreadStackEstimated;
}

uint32_t address_of(const void* pointer) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

void update_item(NimoThreadListItem* item, const TaskStatus_t& status, uint32_t tick) {
    item->thread = reinterpret_cast<NimoThread*>(status.xHandle);
    item->app_id = nimo_thread_get_appid(status.xHandle);
    item->name = status.pcTaskName;
    item->priority = static_cast<NimoThreadPriority>(status.uxCurrentPriority);
    item->stack_address = address_of(status.pxStackBase);
    size_t heap = memmgr_heap_get_thread_memory(status.xHandle);
    item->heap = heap == MEMMGR_HEAP_UNKNOWN ? 0 : heap;
    item->stack_size = address_of(status.pxEndOfStack) - address_of(status.pxStackBase) + sizeof(StackType_t);
    item->stack_min_free = nimo_thread_get_stack_space(status.xHandle);
    item->stack_figure = stack_figure(item->stack_min_free);
    item->state = nimo_thread_state_name(status.eCurrentState);
    item->counter_previous = item->counter_current;
    item->counter_current = status.ulRunTimeCounter;
    item->tick = tick;
}

}  // namespace

extern "C" {

NimoThreadList* nimo_thread_list_alloc(void) {
    return new NimoThreadList();
}

void nimo_thread_list_free(NimoThreadList* list) {
    nimo_check(list);
    for(size_t i = 0; i < list->items_count; i++) delete list->items[i];
    free(list->items);
    delete list;
}

size_t nimo_thread_list_size(const NimoThreadList* list) {
    return list->items_count;
}

NimoThreadListItem* nimo_thread_list_get_at(NimoThreadList* list, size_t position) {
    nimo_check(position < list->items_count);
    return list->items[position];
}

NimoThreadListItem* nimo_thread_list_get_or_insert(NimoThreadList* list, NimoThread* thread) {
    if(NimoThreadListItem** found = list->search.find(thread)) return *found;
    NimoThreadListItem* item = new NimoThreadListItem();
    // The handle is the item's key in `search`, which dropping it needs.
    item->thread = thread;
    append_item(list, item);
    list->search.set(thread, item);
    return item;
}

void nimo_thread_list_process(NimoThreadList* list, uint32_t runtime, uint32_t tick) {
    list->runtime_previous = list->runtime_current;
    list->runtime_current = runtime;
    list->isr_previous = list->isr_current;
    list->isr_current = nimo_hal_interrupt_get_time_in_isr_total();

    uint32_t runtime_span = list->runtime_current - list->runtime_previous;
    size_t kept = 0;
    for(size_t i = 0; i < list->items_count; i++) {
        NimoThreadListItem* item = list->items[i];
        if(item->tick != tick) {
            // The snapshot did not see it: the task is gone.
            list->search.erase(item->thread);
            delete item;
            continue;
        }
        item->cpu = cpu_share(item, runtime_span);
        list->items[kept++] = item;
    }
    list->items_count = kept;
}

float nimo_thread_list_get_isr_time(const NimoThreadList* list) {
    uint32_t runtime_span = list->runtime_current - list->runtime_previous;
    if(runtime_span == 0) return 0;
    return static_cast<float>(list->isr_current - list->isr_previous) / static_cast<float>(runtime_span);
}

bool nimo_thread_enumerate(NimoThreadList* list) {
    nimo_check(list);
    nimo_check(!nimo_kernel_is_irq_or_masked());
    // One consistent picture: no task may start, end or run meanwhile.
    vTaskSuspendAll();
    uint32_t tick = nimo_get_tick();
    UBaseType_t count = uxTaskGetNumberOfTasks();
    TaskStatus_t* statuses = static_cast<TaskStatus_t*>(malloc(count * sizeof(TaskStatus_t)));
    uint32_t runtime = 0;
    count = uxTaskGetSystemState(statuses, count, &runtime);
    for(UBaseType_t i = 0; i < count; i++) {
        NimoThread* thread = reinterpret_cast<NimoThread*>(statuses[i].xHandle);
        update_item(nimo_thread_list_get_or_insert(list, thread), statuses[i], tick);
    }
    free(statuses);
    nimo_thread_list_process(list, runtime, tick);
    xTaskResumeAll();
    return true;
}

}  // extern "C"
