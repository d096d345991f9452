/*
 * Brings the hardware layer up in two stages, each a fixed sequence of the modules' own init
 * calls. The early stage prepares what the OS layer starts on; the second initialises the
 * remaining modules.
 */
#include "nimo_hal/nimo_hal.h"

#include "nimo_hal/clock.h"
#include "nimo_hal/cortex.h"
#include "nimo_hal/crypto.h"
#include "nimo_hal/dma.h"
#include "nimo_hal/interrupt.h"
#include "nimo_hal/memory.h"
#include "nimo_hal/os.h"
#include "nimo_hal/pwm.h"
#include "nimo_hal/random.h"
#include "nimo_hal/resources.h"
#include "nimo_hal/serial_control.h"
#include "rsi_clock.h"

extern "C" {

void nimo_hal_init_early(void) {
    nimo_hal_cortex_init();
    // The CMSIS call that refreshes the SystemCoreClock variable from the current clock set-up.
    SystemCoreClockUpdate();
    // The bus gates need no set-up: every driver turns on its own.
    nimo_hal_dma_init_early();
    nimo_hal_resources_init_early();
    nimo_hal_os_init();
}

void nimo_hal_init(void) {
    nimo_hal_memory_init();
    nimo_hal_clock_init();
    nimo_hal_random_init();
    nimo_hal_crypto_init();
    nimo_hal_serial_control_init();
    nimo_hal_interrupt_init();
    nimo_hal_resources_init();
    nimo_hal_pwm_init();
}

}  // extern "C"
