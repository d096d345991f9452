// The core's debug block: the DWT cycle counter as a timer and spin delays on it.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint32_t start;  // cycle-counter value
    uint32_t value;  // length in cycles
} NimoHalCortexTimer;

// Starts the cycle counter from 0.
void nimo_hal_cortex_init(void);
uint32_t nimo_hal_cortex_cycle_count(void);

// Timeouts and delays are limited to what the 32-bit counter spans at the
// core clock (about 23.8 s at 180 MHz); longer ones are a fault.
NimoHalCortexTimer nimo_hal_cortex_timer_get(uint32_t timeout_us);
// Correct across a wrap of the counter.
bool nimo_hal_cortex_timer_is_expired(NimoHalCortexTimer timer);
void nimo_hal_cortex_delay_us(uint32_t us);

// Called by the crash path before the halt; this target needs nothing.
void nimo_hal_debug_enable(void);

#ifdef __cplusplus
}
#endif
