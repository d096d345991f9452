// Start-up of the hardware layer.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// From main, before the scheduler: cycle counter, core-clock variable, early
// DMA and board resources, OS layer.
void nimo_hal_init_early(void);
// First thing in the start-up thread: memory, clocks, random generator, serial
// control, interrupts, board resources, the status light's PWM.
void nimo_hal_init(void);

#ifdef __cplusplus
}
#endif
