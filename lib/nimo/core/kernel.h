// Thin kernel utilities: ticks, delays, scheduler lock, interrupt context.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "common.h"

#ifdef __cplusplus
extern "C" {
#endif

bool nimo_kernel_is_irq_or_masked(void);
bool nimo_kernel_is_running(void);
// Returns the state before the call for nimo_kernel_restore_lock: 1 if already locked, 0 if
// running, -1 if the scheduler has not started.
int32_t nimo_kernel_lock(void);
int32_t nimo_kernel_restore_lock(int32_t lock);
uint32_t nimo_kernel_get_tick_frequency(void);
uint32_t nimo_get_tick(void);
uint32_t nimo_ms_to_ticks(uint32_t ms);
void nimo_delay_tick(uint32_t ticks);
void nimo_delay_ms(uint32_t ms);
void nimo_delay_us(uint32_t us);

#ifdef __cplusplus
}
#endif
