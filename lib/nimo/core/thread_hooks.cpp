// Memory of the kernel's own tasks: control blocks and 2048-byte stacks from the pool.
#include "FreeRTOS.h"
#include "nimo/core/memmgr.h"
#include "task.h"

namespace {

constexpr uint32_t kKernelTaskStackWords = 512;

void give_task_memory(StaticTask_t** tcb, StackType_t** stack, uint32_t* depth) {
    *tcb = static_cast<StaticTask_t*>(memmgr_alloc_from_pool(sizeof(StaticTask_t)));
    *stack = static_cast<StackType_t*>(memmgr_alloc_from_pool(kKernelTaskStackWords * sizeof(StackType_t)));
    *depth = kKernelTaskStackWords;
}

}  // namespace

extern "C" {

void vApplicationGetIdleTaskMemory(StaticTask_t** tcb, StackType_t** stack, uint32_t* depth) {
    give_task_memory(tcb, stack, depth);
}

void vApplicationGetTimerTaskMemory(StaticTask_t** tcb, StackType_t** stack, uint32_t* depth) {
    give_task_memory(tcb, stack, depth);
}

}  // extern "C"
