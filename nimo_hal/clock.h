// The clock tree: the core on the SoC PLL at 180 MHz, the QSPI flash on the
// interface PLL, and the 1 kHz SysTick.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Any failure of the vendor's clock driver is fatal.
void nimo_hal_clock_init(void);

#ifdef __cplusplus
}
#endif
