// Chip clock driver of the vendor SDK: clock sources of the application core
// and the QSPI flash, the two PLLs, and the core-clock variable. These are
// drivers of the application core's own clock blocks: they return once the
// clock has switched, in the caller's thread, and raise no events.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "sl_status.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    M4_CLK_SOURCE_ULP_REF = 0,  // the 32 MHz RC reference of the ULP domain
    M4_CLK_SOURCE_SOC_PLL = 1,
} RSI_CLK_M4Source;

typedef enum {
    QSPI_CLK_SOURCE_ULP_REF = 0,
    QSPI_CLK_SOURCE_INTF_PLL = 1,
    QSPI_CLK_SOURCE_SOC_PLL = 2,
} RSI_CLK_QspiSource;

// The core clock in Hz, as SystemCoreClockUpdate last found it; switching the
// core's source keeps it up to date as well.
extern uint32_t SystemCoreClock;
void SystemCoreClockUpdate(void);

// Switches the application core to `source`, which must be running.
sl_status_t RSI_CLK_M4ClkSource(RSI_CLK_M4Source source);
// Sets a PLL to `pll_hz` from the crystal at `reference_hz`, turning the
// crystal on for the application core. A PLL cannot change while the core or
// the QSPI clock runs from it.
sl_status_t RSI_CLK_SetSocPllFreq(uint32_t pll_hz, uint32_t reference_hz);
sl_status_t RSI_CLK_SetIntfPllFreq(uint32_t pll_hz, uint32_t reference_hz);
// Switches the QSPI flash clock to `source` (which must be running), with its
// divider settings. The caller runs from RAM: the flash clock changes under it.
sl_status_t RSI_CLK_QspiClkSource(RSI_CLK_QspiSource source, bool swallow, bool odd_divider, uint32_t divider);

#ifdef __cplusplus
}
#endif
