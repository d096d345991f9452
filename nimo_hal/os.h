// The hardware layer's side of the operating system: its start-up and the tick.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

void nimo_hal_os_init(void);
// From the SysTick interrupt: the kernel's tick, once the scheduler has started.
void nimo_hal_os_tick(void);

#ifdef __cplusplus
}
#endif
