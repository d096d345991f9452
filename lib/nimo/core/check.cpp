// The crash path: every unrecoverable failure ends in this dump and a halt.
#include "nimo/core/check.h"

#include "FreeRTOS.h"
#include "cortex_m.h"
#include "nimo/core/log.h"
#include "nimo/core/memmgr.h"
#include "nimo_hal/cortex.h"
#include "nimo_hal/interrupt.h"
#include "task.h"

extern "C" {

// Written only by the crash path, for a debugger to find.
const char* volatile __nimo_check_message;
uint32_t __nimo_check_registers[13];

}  // extern "C"

namespace {

const char* message_text(const char* message) {
    switch(reinterpret_cast<uintptr_t>(message)) {
    case NIMO_CRASH_CODE_FATAL:
        return "Fatal Error";
    case NIMO_CRASH_CODE_ASSERT:
        return "nimo_assert failed";
    case NIMO_CRASH_CODE_CHECK:
        return "nimo_check failed";
    default:
        return message;
    }
}

// Before the scheduler starts (in main, or right after a reset) no task runs,
// whichever one the kernel would pick first.
TaskHandle_t running_task() {
    if(xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED) return nullptr;
    return xTaskGetCurrentTaskHandle();
}

void print_place(uint32_t exception, TaskHandle_t task) {
    if(exception != 0) {
        nimo_log_puts("[ISR ");
        const char* name = nimo_hal_interrupt_get_name(exception);
        if(name) {
            nimo_log_puts(name);
        } else {
            nimo_log_putu32(exception);
        }
        nimo_log_puts("] ");
        return;
    }
    nimo_log_puts("[");
    nimo_log_puts(task ? pcTaskGetName(task) : "main");
    nimo_log_puts("] ");
}

void print_registers() {
    for(uint32_t i = 0; i < 12; i++) {
        nimo_log_puts("\r\n\tr");
        nimo_log_putu32(i);
        nimo_log_puts(" : ");
        nimo_log_puthex32(__nimo_check_registers[i]);
    }
    nimo_log_puts("\r\n\tlr : ");
    nimo_log_puthex32(__nimo_check_registers[12]);
}

// Handlers and main run on the exception stack: only a task has a watermark to show.
void print_memory(TaskHandle_t task) {
    if(task) {
        nimo_log_puts("\r\n\tstack watermark: ");
        nimo_log_putu32(uxTaskGetStackHighWaterMark(task) * 4);
    }
    nimo_log_puts("\r\n\t     heap total: ");
    nimo_log_putu32(memmgr_get_total_heap());
    nimo_log_puts("\r\n\t      heap free: ");
    nimo_log_putu32(memmgr_get_free_heap());
    nimo_log_puts("\r\n\t heap watermark: ");
    nimo_log_putu32(memmgr_get_minimum_free_heap());
    nimo_log_puts("\r\n\n");
}

}  // namespace

extern "C" {

__attribute__((weak)) void nimo_crash_handler(void) {
    nimo_log_puts("No additional crash handler defined.\r\n");
}

void __nimo_crash(const char* message) {
    cm_disable_irq();
    __nimo_check_message = message;
    // The simulated core has no Arm registers to show; the link register is
    // the caller's return address.
    __nimo_check_registers[12] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
    uint32_t exception = cm_get_ipsr();
    TaskHandle_t task = exception == 0 ? running_task() : nullptr;
    // Whoever holds the log never runs again.
    nimo_log_seize();

    nimo_log_puts("\r\n\033[0;31m[CRASH]");
    print_place(exception, task);
    nimo_log_puts(message_text(message));
    print_registers();
    print_memory(task);
    nimo_crash_handler();
    bool debugger = cm_debugger_attached();
    nimo_log_puts("\r\nSystem halted. Connect debugger for more info\r\n");
    nimo_log_puts("\033[0m\r\n");
    nimo_hal_debug_enable();
    cm_halt(debugger);
}

void abort(void) {
    nimo_crash("AbortHandler");
}

// The C library's assertion hook: the failed expression is the crash message.
void __wrap___assert_func(const char*, int, const char*, const char* expression) {
    nimo_crash(expression);
}

#if defined(__GLIBC__)
// The simulated board's C library calls its own hook.
void __assert_fail(const char* expression, const char*, unsigned int, const char*) {
    nimo_crash(expression);
}
#endif

// The kernel's own assertion.
void vAssertCalled(const char*, int) {
    nimo_crash("FreeRTOS Assert");
}

}  // extern "C"
