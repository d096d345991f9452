/*
 * Picks one of three ways to mask interrupts from the caller's context and returns that choice, so
 * that the exit undoes the same one.
 */
#include "nimo/core/critical.h"

#include "FreeRTOS.h"
#include "cortex_m.h"
#include "task.h"

extern "C" {

__NimoCriticalInfo __nimo_critical_enter(void) {
    __NimoCriticalInfo info{};
    info.from_isr = cm_get_ipsr() != 0 || cm_get_primask();
    info.kernel_running = xTaskGetSchedulerState() == taskSCHEDULER_RUNNING;
    if(info.from_isr) {
        info.isrm = cm_get_basepri();
        cm_set_basepri(configMAX_SYSCALL_INTERRUPT_PRIORITY);
        cm_barrier();
    } else if(info.kernel_running) {
        vPortEnterCritical();
    } else {
        // A nested entry then finds PRIMASK set and takes the first branch, so its exit leaves
        // interrupts off for the outer section.
        cm_disable_irq();
    }
    return info;
}

void __nimo_critical_exit(__NimoCriticalInfo info) {
    if(info.from_isr) {
        cm_set_basepri(info.isrm);
    } else if(info.kernel_running) {
        vPortExitCritical();
    } else {
        cm_enable_irq();
    }
}

}  // extern "C"
