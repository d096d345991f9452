// The configuration this kernel implements. It has no switches: every value it
// hard-wires is checked here, so that a configuration asking for something else
// fails to build instead of being silently ignored.
#include "kernel_internal.h"
#include "timers.h"

// Scheduling: preemptive, equal priorities share the CPU at each tick, and the
// idle task gives way to other tasks of its priority.
static_assert(configUSE_PREEMPTION == 1, "the kernel always preempts");
static_assert(configUSE_TIME_SLICING == 1, "equal priorities always take turns at the tick");
static_assert(configIDLE_SHOULD_YIELD == 1, "the idle task always yields to its peers");
static_assert(configMAX_PRIORITIES >= 2, "the idle task needs a priority of its own below every other");
static_assert(configTIMER_TASK_PRIORITY < configMAX_PRIORITIES, "the timer task's priority must exist");

// Objects: all of them, statically and dynamically allocated.
static_assert(configUSE_MUTEXES == 1, "mutexes (with priority inheritance) are always built in");
static_assert(configUSE_RECURSIVE_MUTEXES == 1, "recursive mutexes are always built in");
static_assert(configUSE_COUNTING_SEMAPHORES == 1, "counting semaphores are always built in");
static_assert(configUSE_TIMERS == 1, "the timer task always runs");
static_assert(configTIMER_QUEUE_LENGTH >= 1, "the timer task takes its commands from a queue");
static_assert(configSUPPORT_STATIC_ALLOCATION == 1, "static creation is always built in");
static_assert(configSUPPORT_DYNAMIC_ALLOCATION == 1, "dynamic creation is always built in");

// Task records: the arrays the task control block holds, within StaticTask_t (tasks.cpp checks the size).
static_assert(configTASK_NOTIFICATION_ARRAY_ENTRIES >= 1, "index 0 is the default notification");
static_assert(configNUM_THREAD_LOCAL_STORAGE_POINTERS >= 1, "the task control block holds at least one slot");
static_assert(configMAX_TASK_NAME_LEN >= 2, "a name keeps room for its terminator");

// Time: ticks of whole milliseconds, which portTICK_PERIOD_MS and pdMS_TO_TICKS assume.
static_assert(configTICK_RATE_HZ >= 1 && configTICK_RATE_HZ <= 1000 && 1000 % configTICK_RATE_HZ == 0,
              "a tick is a whole number of milliseconds");

// Statistics and the task list are always kept.
static_assert(configGENERATE_RUN_TIME_STATS == 1, "run time is always accounted");
static_assert(configUSE_TRACE_FACILITY == 1, "uxTaskGetSystemState is always built in");

// Hooks and features the kernel does not have.
#if defined(configUSE_IDLE_HOOK) && configUSE_IDLE_HOOK
#error "the kernel calls no idle hook"
#endif
#if defined(configUSE_TICK_HOOK) && configUSE_TICK_HOOK
#error "the kernel calls no tick hook"
#endif
#if defined(configUSE_MALLOC_FAILED_HOOK) && configUSE_MALLOC_FAILED_HOOK
#error "the kernel allocates from the firmware heap, which crashes when it runs out"
#endif
#if defined(configCHECK_FOR_STACK_OVERFLOW) && configCHECK_FOR_STACK_OVERFLOW
#error "the kernel has no stack overflow check; read the high-water marks"
#endif
#if defined(configUSE_DAEMON_TASK_STARTUP_HOOK) && configUSE_DAEMON_TASK_STARTUP_HOOK
#error "the timer task calls no start-up hook"
#endif
#if defined(configUSE_CO_ROUTINES) && configUSE_CO_ROUTINES
#error "the kernel has no co-routines"
#endif
#if defined(configUSE_QUEUE_SETS) && configUSE_QUEUE_SETS
#error "the kernel has no queue sets"
#endif
#if defined(configUSE_TICKLESS_IDLE) && configUSE_TICKLESS_IDLE
#error "the idle task sleeps through the port's wait for interrupt, not through tickless idle"
#endif
#if defined(configUSE_16_BIT_TICKS) && configUSE_16_BIT_TICKS
#error "ticks are 32 bits wide"
#endif
#if defined(configUSE_APPLICATION_TASK_TAG) && configUSE_APPLICATION_TASK_TAG
#error "tasks carry no application tag"
#endif
#if defined(configUSE_PORT_OPTIMISED_TASK_SELECTION) && configUSE_PORT_OPTIMISED_TASK_SELECTION
#error "the kernel selects the next task itself"
#endif
#if defined(configUSE_TASK_NOTIFICATIONS) && !configUSE_TASK_NOTIFICATIONS
#error "task notifications are always built in"
#endif
