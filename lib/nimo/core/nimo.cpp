/*
 * Brings the core up before the scheduler runs: both entry points check that no interrupt is
 * active or masked, then threads, logging and records are set up in that order, and FreeRTOS takes
 * over.
 */
#include "nimo/core/nimo.h"

#include "FreeRTOS.h"
#include "nimo/core/check.h"
#include "nimo/core/kernel.h"
#include "nimo/core/log.h"
#include "nimo/core/record.h"
#include "nimo/core/thread.h"
#include "task.h"

namespace {

void check_before_scheduler() {
    nimo_check(!nimo_kernel_is_irq_or_masked());
    nimo_check(xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED);
}

}  // namespace

extern "C" {

void nimo_init(void) {
    check_before_scheduler();
    nimo_thread_init();
    nimo_log_init();
    nimo_record_init();
}

void nimo_run(void) {
    check_before_scheduler();
    vTaskStartScheduler();
}

void nimo_background(void) {
    nimo_thread_scrub();
}

}  // extern "C"
