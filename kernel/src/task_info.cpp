// Thread-local storage slots of a task.
#include "kernel_internal.h"

using namespace kernel;

extern "C" {

// Reads and writes a task's pointer slots, finding the task through tcb_or_current; the setter
// asserts that the index is in range, while the getter answers a bad index with nullptr.
void vTaskSetThreadLocalStoragePointer(TaskHandle_t handle, BaseType_t index, void* value) {
    configASSERT(index >= 0 && index < static_cast<BaseType_t>(configNUM_THREAD_LOCAL_STORAGE_POINTERS));
    tcb_or_current(handle)->tls[index] = value;
}

void* pvTaskGetThreadLocalStoragePointer(TaskHandle_t handle, BaseType_t index) {
    if(index < 0 || index >= static_cast<BaseType_t>(configNUM_THREAD_LOCAL_STORAGE_POINTERS)) return nullptr;
    Tcb* tcb = tcb_or_current(handle);
    return tcb ? tcb->tls[index] : nullptr;
}

}  // extern "C"
