// The timer task "TimersSrv": runs the functions that tasks and interrupts hand to it.
#include "kernel_internal.h"
#include "queue.h"
#include "timers.h"

using namespace kernel;

namespace {

// Lets tasks and interrupts hand a function to a dedicated task that runs it for them. The pend
// functions pack the function and its parameters into a PendedCall and send it through
// command_queue, where the timer task waits without a time-out. xTimerCreateTimerTask must run
// first, because sending asserts that the queue exists.
struct PendedCall {
    PendedFunction_t function;
    void* parameter1;
    uint32_t parameter2;
};

StaticQueue_t command_queue_buffer;
uint8_t command_queue_storage[configTIMER_QUEUE_LENGTH * sizeof(PendedCall)];
QueueHandle_t command_queue = nullptr;
TaskHandle_t timer_task = nullptr;

void timer_task_body(void*) {
    for(;;) {
        PendedCall call;
        if(xQueueReceive(command_queue, &call, portMAX_DELAY) == pdPASS) {
            // Functions run one after another on this task, so one that blocks holds up those
            // queued behind it.
            call.function(call.parameter1, call.parameter2);
        }
    }
}

}  // namespace

extern "C" {

BaseType_t xTimerCreateTimerTask(void) {
    // Created before the task, whose body reads from the queue as soon as it runs.
    command_queue = xQueueCreateStatic(configTIMER_QUEUE_LENGTH, sizeof(PendedCall), command_queue_storage,
                                       &command_queue_buffer);
    StaticTask_t* tcb = nullptr;
    StackType_t* stack = nullptr;
    uint32_t depth = 0;
    vApplicationGetTimerTaskMemory(&tcb, &stack, &depth);
    timer_task = xTaskCreateStatic(timer_task_body, "TimersSrv", depth, nullptr, configTIMER_TASK_PRIORITY, stack,
                                   tcb);
    return timer_task ? pdPASS : pdFAIL;
}

TaskHandle_t xTimerGetTimerDaemonTaskHandle(void) {
    return timer_task;
}

BaseType_t xTimerPendFunctionCall(PendedFunction_t function, void* parameter1, uint32_t parameter2,
                                  TickType_t ticks) {
    configASSERT(command_queue != nullptr && function != nullptr);
    // The queue copies this struct, so it may be a local, but whatever parameter1 points to must
    // live until the function has run.
    PendedCall call{function, parameter1, parameter2};
    return xQueueSendToBack(command_queue, &call, ticks);
}

BaseType_t xTimerPendFunctionCallFromISR(PendedFunction_t function, void* parameter1, uint32_t parameter2,
                                         BaseType_t* woken) {
    configASSERT(command_queue != nullptr && function != nullptr);
    PendedCall call{function, parameter1, parameter2};
    return xQueueSendToBackFromISR(command_queue, &call, woken);
}

}  // extern "C"
