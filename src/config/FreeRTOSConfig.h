// Kernel configuration of the firmware: the kernel reads it, the system core relies on it.
#ifndef FREERTOS_CONFIG_H
#define FREERTOS_CONFIG_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif
// Routed to the crash path, which prints "FreeRTOS Assert".
void vAssertCalled(const char* file, int line);
#ifdef __cplusplus
}
#endif

#define configTICK_RATE_HZ 1000u
#define configMAX_PRIORITIES 32u
#define configMAX_TASK_NAME_LEN 32u
#define configMINIMAL_STACK_SIZE 512u
#define configNUM_THREAD_LOCAL_STORAGE_POINTERS 3u
#define configTASK_NOTIFICATION_ARRAY_ENTRIES 3u
#define configSUPPORT_STATIC_ALLOCATION 1
#define configSUPPORT_DYNAMIC_ALLOCATION 1
#define configUSE_MUTEXES 1
#define configUSE_RECURSIVE_MUTEXES 1
#define configUSE_COUNTING_SEMAPHORES 1
#define configUSE_TIMERS 1
#define configTIMER_TASK_PRIORITY 30u
#define configTIMER_QUEUE_LENGTH 32u
#define configTIMER_TASK_STACK_DEPTH 512u
#define configIDLE_TASK_NAME "(-_-)"
#define configGENERATE_RUN_TIME_STATS 1
#define configUSE_TRACE_FACILITY 1
#define configIDLE_SHOULD_YIELD 1
#define configUSE_PREEMPTION 1
#define configUSE_TIME_SLICING 1
// Highest interrupt priority (BASEPRI value) from which kernel calls are allowed.
#define configMAX_SYSCALL_INTERRUPT_PRIORITY 0x14u

#define configASSERT(x)                          \
    do {                                         \
        if(!(x)) vAssertCalled(__FILE__, __LINE__); \
    } while(0)

#endif
