// Memory of the kernel's own tasks and the kernel's assertion.
#include <stdio.h>
#include <stdlib.h>

#include "FreeRTOS.h"
#include "task.h"

namespace {

// With static allocation on, FreeRTOS asks the application for the idle and timer tasks' memory.
// The two callbacks hand out these buffers, static because the tasks use them for as long as the
// kernel runs.
StaticTask_t idle_tcb;
StackType_t idle_stack[configMINIMAL_STACK_SIZE];
StaticTask_t timer_tcb;
StackType_t timer_stack[configTIMER_TASK_STACK_DEPTH];

}  // namespace

extern "C" {

void vApplicationGetIdleTaskMemory(StaticTask_t** tcb, StackType_t** stack, uint32_t* depth) {
    *tcb = &idle_tcb;
    *stack = idle_stack;
    *depth = configMINIMAL_STACK_SIZE;
}

void vApplicationGetTimerTaskMemory(StaticTask_t** tcb, StackType_t** stack, uint32_t* depth) {
    *tcb = &timer_tcb;
    *stack = timer_stack;
    *depth = configTIMER_TASK_STACK_DEPTH;
}

void vAssertCalled(const char*, int) {
    // File and line are dropped, so the output is this text alone.
    puts("FreeRTOS Assert");
    abort();
}

}  // extern "C"
