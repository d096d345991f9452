// Enables, pending states and pre-emption priorities of the core's exceptions.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void nimo_hal_nvic_enable(uint32_t irqn);
void nimo_hal_nvic_disable(uint32_t irqn);
void nimo_hal_nvic_clear_pending(uint32_t irqn);
// Pre-emption priority 0 (most urgent) to 63 of a chip interrupt.
void nimo_hal_nvic_set_priority(uint32_t irqn, uint32_t priority);
// The same for a system exception of the core (MemManage to SysTick).
void nimo_hal_nvic_set_system_priority(uint32_t exception, uint32_t priority);

#ifdef __cplusplus
}
#endif
