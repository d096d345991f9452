// Core registers and instructions of the Cortex-M4F, as firmware reaches them.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

uint32_t cm_get_ipsr(void);
bool cm_get_primask(void);
void cm_disable_irq(void);
void cm_enable_irq(void);
uint32_t cm_get_basepri(void);
void cm_set_basepri(uint32_t value);
void cm_barrier(void);  // data and instruction synchronisation barriers
bool cm_debugger_attached(void);
uint32_t cm_cycle_count(void);
// Stops the core for good (wait for interrupt, for ever); no debugger can attach here.
[[noreturn]] void cm_halt(bool debugger);

#ifdef __cplusplus
}
#endif
