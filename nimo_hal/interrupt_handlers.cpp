// Vectors of the tick and the managed interrupts, timed for the CPU accounting.
#include "nimo_hal/cortex.h"
#include "nimo_hal/interrupt_i.h"
#include "nimo_hal/os.h"
#include "nimo_hal/ram_code.h"
#include "nimo_hal/vectors.h"

namespace {

// The unsigned difference stays right when the cycle counter wraps once: a start of 0xFFFFFFF0 and
// an end of 0x10 give 0x20 cycles.
NIMO_HAL_RAM_CODE void run_managed(NimoHalInterruptId id) {
    uint32_t start = nimo_hal_cortex_cycle_count();
    nimo_hal_interrupt_run(id);
    nimo_hal_interrupt_add_time(nimo_hal_cortex_cycle_count() - start);
}

}  // namespace

extern "C" {

// The tick has no slot in the handler table, so it calls the OS layer directly, yet its cycles go
// into the same total.
NIMO_HAL_RAM_CODE void SysTick_Handler(void) {
    uint32_t start = nimo_hal_cortex_cycle_count();
    nimo_hal_os_tick();
    nimo_hal_interrupt_add_time(nimo_hal_cortex_cycle_count() - start);
}

// A managed vector supplies only its id; the handler is looked up on each interrupt.
NIMO_HAL_RAM_CODE void TIMER0_IRQHandler(void) {
    run_managed(NimoHalInterruptIdTimer0);
}

NIMO_HAL_RAM_CODE void TIMER1_IRQHandler(void) {
    run_managed(NimoHalInterruptIdTimer1);
}

NIMO_HAL_RAM_CODE void TIMER2_IRQHandler(void) {
    run_managed(NimoHalInterruptIdTimer2);
}

NIMO_HAL_RAM_CODE void TIMER3_IRQHandler(void) {
    run_managed(NimoHalInterruptIdTimer3);
}

NIMO_HAL_RAM_CODE void QEI_IRQHandler(void) {
    run_managed(NimoHalInterruptIdQEI);
}

}  // extern "C"
