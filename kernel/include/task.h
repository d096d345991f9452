// Tasks, scheduler control, notifications, thread-local storage and run-time statistics.
#ifndef INC_TASK_H
#define INC_TASK_H

#include "FreeRTOS.h"

#ifdef __cplusplus
extern "C" {
#endif

// Incomplete here, so that tasks are handled by pointer alone.
struct tskTaskControlBlock;
typedef struct tskTaskControlBlock* TaskHandle_t;

typedef enum {
    eRunning = 0,
    eReady,
    eBlocked,
    eSuspended,
    eDeleted,
    eInvalid,
} eTaskState;

// What a notification does to the receiver's 32-bit value. eNoAction just marks it pending, and
// eSetValueWithoutOverwrite fails if an earlier notification has not been taken yet.
typedef enum {
    eNoAction = 0,
    eSetBits,
    eIncrement,
    eSetValueWithOverwrite,
    eSetValueWithoutOverwrite,
} eNotifyAction;

// A start time that survives the tick counter's wrap: the overflow count tells a wrapped counter
// from one that has hardly moved.
typedef struct xTIME_OUT {
    BaseType_t xOverflowCount;
    TickType_t xTimeOnEntering;
} TimeOut_t;

// One task's entry in the snapshot that uxTaskGetSystemState() fills.
typedef struct xTASK_STATUS {
    TaskHandle_t xHandle;
    const char* pcTaskName;
    UBaseType_t xTaskNumber;
    eTaskState eCurrentState;
    UBaseType_t uxCurrentPriority;
    // The task's own priority; the current one can be higher while it holds a mutex that a more
    // urgent task wants.
    UBaseType_t uxBasePriority;
    uint32_t ulRunTimeCounter;
    StackType_t* pxStackBase;
    StackType_t* pxEndOfStack;
    // The least free stack there has been so far, in StackType_t units; a value near 0 means the
    // stack was almost used up.
    configSTACK_DEPTH_TYPE usStackHighWaterMark;
} TaskStatus_t;

// Suspended is 0 and not started is 1, so compare with these names rather than testing for truth.
#define taskSCHEDULER_SUSPENDED ((BaseType_t)0)
#define taskSCHEDULER_NOT_STARTED ((BaseType_t)1)
#define taskSCHEDULER_RUNNING ((BaseType_t)2)

#define tskIDLE_PRIORITY ((UBaseType_t)0u)
#define tskDEFAULT_INDEX_TO_NOTIFY 0

#define taskYIELD() portYIELD()
#define taskENTER_CRITICAL() portENTER_CRITICAL()
#define taskEXIT_CRITICAL() portEXIT_CRITICAL()
// Returns the earlier interrupt mask, which must be handed to the matching exit so that nested
// sections restore correctly.
#define taskENTER_CRITICAL_FROM_ISR() portSET_INTERRUPT_MASK_FROM_ISR()
#define taskEXIT_CRITICAL_FROM_ISR(x) portCLEAR_INTERRUPT_MASK_FROM_ISR(x)
#define taskDISABLE_INTERRUPTS() portDISABLE_INTERRUPTS()
#define taskENABLE_INTERRUPTS() portENABLE_INTERRUPTS()

// uxStackDepth counts StackType_t elements, not bytes: 256 elements of 4 bytes make 1024 bytes.
// Stack and task buffer must stay valid as long as the task exists.
TaskHandle_t xTaskCreateStatic(TaskFunction_t pxTaskCode, const char* pcName, uint32_t ulStackDepth,
                               void* pvParameters, UBaseType_t uxPriority, StackType_t* puxStackBuffer,
                               StaticTask_t* pxTaskBuffer);
// NULL deletes the calling task, in which case the call does not return.
void vTaskDelete(TaskHandle_t xTaskToDelete);
// Counts from the time of the call, so a loop's period grows by the time its body takes.
void vTaskDelay(TickType_t xTicksToDelay);
// Moves the wake time on by a fixed step, so the period does not drift: with a last wake at 100
// and a step of 10, a body of 3 ticks still wakes at 110, not 113. Set *pxPreviousWakeTime to the
// current tick before the first call.
BaseType_t xTaskDelayUntil(TickType_t* pxPreviousWakeTime, TickType_t xTimeIncrement);
void vTaskSuspend(TaskHandle_t xTaskToSuspend);
void vTaskResume(TaskHandle_t xTaskToResume);
// pdTRUE means the handler should ask for a context switch.
BaseType_t xTaskResumeFromISR(TaskHandle_t xTaskToResume);
UBaseType_t uxTaskPriorityGet(TaskHandle_t xTask);
UBaseType_t uxTaskPriorityGetFromISR(TaskHandle_t xTask);
// Can switch tasks before it returns, when the change leaves a more urgent task ready.
void vTaskPrioritySet(TaskHandle_t xTask, UBaseType_t uxNewPriority);
eTaskState eTaskGetState(TaskHandle_t xTask);
char* pcTaskGetName(TaskHandle_t xTaskToQuery);
UBaseType_t uxTaskGetStackHighWaterMark(TaskHandle_t xTask);
TaskHandle_t xTaskGetCurrentTaskHandle(void);
TaskHandle_t xTaskGetIdleTaskHandle(void);
TaskHandle_t xTimerGetTimerDaemonTaskHandle(void);

void vTaskStartScheduler(void);
void vTaskEndScheduler(void);
// Stops task switches but not interrupts. Calls nest, and the task must not block until the
// matching xTaskResumeAll().
void vTaskSuspendAll(void);
// pdTRUE says that resuming has already caused a context switch, not that the scheduler now runs.
BaseType_t xTaskResumeAll(void);
BaseType_t xTaskGetSchedulerState(void);

TickType_t xTaskGetTickCount(void);
TickType_t xTaskGetTickCountFromISR(void);
// For the port's tick interrupt, not for application code; pdTRUE asks for a context switch.
BaseType_t xTaskIncrementTick(void);
void vTaskSetTimeOutState(TimeOut_t* pxTimeOut);
// Returns pdTRUE once the time is up; otherwise it lowers *pxTicksToWait to what remains, 70 after
// 30 of 100 ticks, so a loop can wait again with the same variables.
BaseType_t xTaskCheckForTimeOut(TimeOut_t* pxTimeOut, TickType_t* pxTicksToWait);
// Ends a blocked task's wait early; fails if that task is not blocked.
BaseType_t xTaskAbortDelay(TaskHandle_t xTask);

// xIndex must be below the configured number of slots. The kernel stores just the pointer, so the
// memory behind it stays the caller's.
void vTaskSetThreadLocalStoragePointer(TaskHandle_t xTaskToSet, BaseType_t xIndex, void* pvValue);
void* pvTaskGetThreadLocalStoragePointer(TaskHandle_t xTaskToQuery, BaseType_t xIndex);

BaseType_t xTaskGenericNotify(TaskHandle_t xTaskToNotify, UBaseType_t uxIndexToNotify, uint32_t ulValue,
                              eNotifyAction eAction, uint32_t* pulPreviousNotificationValue);
BaseType_t xTaskGenericNotifyFromISR(TaskHandle_t xTaskToNotify, UBaseType_t uxIndexToNotify, uint32_t ulValue,
                                     eNotifyAction eAction, uint32_t* pulPreviousNotificationValue,
                                     BaseType_t* pxHigherPriorityTaskWoken);
// The entry mask applies only if no notification is pending yet, the exit mask only after one was
// received. The value is stored before the exit bits are cleared.
BaseType_t xTaskGenericNotifyWait(UBaseType_t uxIndexToWaitOn, uint32_t ulBitsToClearOnEntry,
                                  uint32_t ulBitsToClearOnExit, uint32_t* pulNotificationValue,
                                  TickType_t xTicksToWait);
void vTaskGenericNotifyGiveFromISR(TaskHandle_t xTaskToNotify, UBaseType_t uxIndexToNotify,
                                   BaseType_t* pxHigherPriorityTaskWoken);
// Returns the value before the change, or 0 on timeout. From a value of 3 it returns 3 and leaves
// 0 with pdTRUE, like a binary semaphore, or 2 with pdFALSE, like a counting one.
uint32_t ulTaskGenericNotifyTake(UBaseType_t uxIndexToWaitOn, BaseType_t xClearCountOnExit, TickType_t xTicksToWait);
// Drops the pending mark but leaves the value as it is.
BaseType_t xTaskGenericNotifyStateClear(TaskHandle_t xTask, UBaseType_t uxIndexToClear);
// Returns the value from before the bits were cleared.
uint32_t ulTaskGenericNotifyValueClear(TaskHandle_t xTask, UBaseType_t uxIndexToClear, uint32_t ulBitsToClear);

#define xTaskNotifyIndexed(task, index, value, action) xTaskGenericNotify((task), (index), (value), (action), NULL)
// The forms without an index use slot 0, so they share it with each other.
#define xTaskNotify(task, value, action) xTaskNotifyIndexed((task), tskDEFAULT_INDEX_TO_NOTIFY, (value), (action))
#define xTaskNotifyAndQueryIndexed(task, index, value, action, previous) \
    xTaskGenericNotify((task), (index), (value), (action), (previous))
#define xTaskNotifyIndexedFromISR(task, index, value, action, woken) \
    xTaskGenericNotifyFromISR((task), (index), (value), (action), NULL, (woken))
#define xTaskNotifyAndQueryIndexedFromISR(task, index, value, action, previous, woken) \
    xTaskGenericNotifyFromISR((task), (index), (value), (action), (previous), (woken))
#define xTaskNotifyFromISR(task, value, action, woken) \
    xTaskNotifyIndexedFromISR((task), tskDEFAULT_INDEX_TO_NOTIFY, (value), (action), (woken))
#define xTaskNotifyWaitIndexed(index, clear_entry, clear_exit, value, ticks) \
    xTaskGenericNotifyWait((index), (clear_entry), (clear_exit), (value), (ticks))
#define xTaskNotifyWait(clear_entry, clear_exit, value, ticks) \
    xTaskNotifyWaitIndexed(tskDEFAULT_INDEX_TO_NOTIFY, (clear_entry), (clear_exit), (value), (ticks))
// Adds one to the value; pairs with ulTaskNotifyTake() as a light semaphore for a single task.
#define xTaskNotifyGiveIndexed(task, index) xTaskGenericNotify((task), (index), 0, eIncrement, NULL)
#define xTaskNotifyGive(task) xTaskNotifyGiveIndexed((task), tskDEFAULT_INDEX_TO_NOTIFY)
#define vTaskNotifyGiveIndexedFromISR(task, index, woken) vTaskGenericNotifyGiveFromISR((task), (index), (woken))
#define vTaskNotifyGiveFromISR(task, woken) vTaskNotifyGiveIndexedFromISR((task), tskDEFAULT_INDEX_TO_NOTIFY, (woken))
#define ulTaskNotifyTakeIndexed(index, clear, ticks) ulTaskGenericNotifyTake((index), (clear), (ticks))
#define ulTaskNotifyTake(clear, ticks) ulTaskNotifyTakeIndexed(tskDEFAULT_INDEX_TO_NOTIFY, (clear), (ticks))
#define xTaskNotifyStateClearIndexed(task, index) xTaskGenericNotifyStateClear((task), (index))
#define ulTaskNotifyValueClearIndexed(task, index, bits) ulTaskGenericNotifyValueClear((task), (index), (bits))

UBaseType_t uxTaskGetNumberOfTasks(void);
// Returns 0 and fills nothing if the array is too small for every task, so size it from
// uxTaskGetNumberOfTasks() with some room to spare.
UBaseType_t uxTaskGetSystemState(TaskStatus_t* pxTaskStatusArray, UBaseType_t uxArraySize,
                                 uint32_t* pulTotalRunTime);
uint32_t ulTaskGetIdleRunTimeCounter(void);

// Memory of the kernel's own tasks, provided by the application.
void vApplicationGetIdleTaskMemory(StaticTask_t** ppxIdleTaskTCBBuffer, StackType_t** ppxIdleTaskStackBuffer,
                                   uint32_t* pulIdleTaskStackSize);
// The kernel keeps these buffers for as long as it runs, so they must not be local variables of
// the function.
void vApplicationGetTimerTaskMemory(StaticTask_t** ppxTimerTaskTCBBuffer, StackType_t** ppxTimerTaskStackBuffer,
                                    uint32_t* pulTimerTaskStackSize);

#ifdef __cplusplus
}
#endif

#endif
