/*
 * Puts FreeRTOS scheduler state, ticks and delays behind calls that first look at the context they
 * run in. Interrupt or masked context gets the FromISR tick read, and millisecond delays sleep
 * only where the scheduler can switch threads, spinning elsewhere. The scheduler lock returns the
 * earlier state, which the caller hands back to restore it.
 */
#include "nimo/core/kernel.h"

#include "FreeRTOS.h"
#include "cortex_m.h"
#include "nimo/core/check.h"
#include "nimo_hal/cortex.h"
#include "task.h"

namespace {

bool in_exception() {
    return cm_get_ipsr() != 0;
}

bool scheduler_started() {
    return xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED;
}

void request_context_switch() {
    portYIELD();
    cm_barrier();
}

// A millisecond at a time: the whole delay in microseconds would overflow 32
// bits above 4,294,967 ms, and the spin's cycle count long before that.
void spin_ms(uint32_t ms) {
    for(uint32_t i = 0; i < ms; i++) nimo_delay_us(1000);
}

}  // namespace

extern "C" {

bool nimo_kernel_is_irq_or_masked(void) {
    if(in_exception()) return true;
    // Before the scheduler starts, a set PRIMASK does not count; only a real exception does.
    if(!scheduler_started()) return false;
    return cm_get_primask();
}

bool nimo_kernel_is_running(void) {
    return xTaskGetSchedulerState() == taskSCHEDULER_RUNNING;
}

int32_t nimo_kernel_lock(void) {
    nimo_check(!in_exception());
    switch(xTaskGetSchedulerState()) {
    case taskSCHEDULER_SUSPENDED:
        return 1;
    case taskSCHEDULER_RUNNING:
        vTaskSuspendAll();
        return 0;
    default:
        return -1;
    }
}

int32_t nimo_kernel_restore_lock(int32_t lock) {
    nimo_check(!in_exception());
    if(!scheduler_started()) return -1;
    if(lock == 1) {
        vTaskSuspendAll();
        return 1;
    }
    if(lock == 0) {
        // xTaskResumeAll also returns pdFALSE when resuming caused no context switch, so the
        // scheduler state decides whether the lock is really gone.
        if(xTaskResumeAll() != pdFALSE || nimo_kernel_is_running()) return 0;
    }
    return -1;
}

uint32_t nimo_kernel_get_tick_frequency(void) {
    return configTICK_RATE_HZ;
}

uint32_t nimo_get_tick(void) {
    return nimo_kernel_is_irq_or_masked() ? xTaskGetTickCountFromISR() : xTaskGetTickCount();
}

uint32_t nimo_ms_to_ticks(uint32_t ms) {
    return ms;
}

void nimo_delay_tick(uint32_t ticks) {
    nimo_check(!in_exception());
    nimo_check(xTaskGetCurrentTaskHandle() != xTaskGetIdleTaskHandle());
    if(ticks == 0) {
        request_context_switch();
    } else {
        vTaskDelay(ticks);
    }
}

void nimo_delay_ms(uint32_t ms) {
    // A suspended scheduler counts as not running, and vTaskDelay must not be called then.
    if(nimo_kernel_is_irq_or_masked() || !nimo_kernel_is_running()) {
        spin_ms(ms);
        return;
    }
    // The extra tick makes up for the part of the current tick already gone.
    bool extra_tick = ms > 0 && ms < 0xFFFFFFFEu;
    // For 5 ms this sleeps 6 ticks, so at least 5 full ones pass; 0 stays a plain yield, and
    // 0xFFFFFFFF plus one would wrap to 0.
    nimo_delay_tick(extra_tick ? ms + 1 : ms);
}

void nimo_delay_us(uint32_t us) {
    nimo_hal_cortex_delay_us(us);
}

}  // extern "C"
