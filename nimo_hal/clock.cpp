/*
 * Brings up the clocks in one pass: the core is parked on the reference clock while the SoC PLL is
 * set, then moved onto that PLL, and SysTick is started from SystemCoreClock once the core is
 * there. The flash interface follows, switched to its own PLL by a routine that runs from RAM. A
 * failed driver call ends in nimo_check, so the closing log line is reached only when each of them
 * succeeded.
 */
#include "nimo_hal/clock.h"

#include "nimo/core/check.h"
#include "nimo/core/log.h"
#include "nimo_hal/chip/clock.h"
#include "nimo_hal/chip/core.h"
#include "nimo_hal/nvic.h"
#include "nimo_hal/ram_code.h"
#include "rsi_clock.h"

namespace {

constexpr char kTag[] = "NimoHalClock";
constexpr uint32_t kTickHz = 1000;
constexpr uint32_t kSysTickPriority = 15;
constexpr uint32_t kQspiDivider = 0;
constexpr bool kQspiSwallow = false;
constexpr bool kQspiOddDivider = true;

void move_core_to_soc_pll() {
    // The PLL cannot change while the core runs from it.
    nimo_check(RSI_CLK_M4ClkSource(M4_CLK_SOURCE_ULP_REF) == SL_STATUS_OK);
    reg_write(CLOCK_REF_REG_20280024, CLOCK_REF_REG_20280024_VALUE);
    reg_write(CLOCK_REF_REG_46008018, CLOCK_REF_REG_46008018_VALUE);
    reg_set_bits(CLOCK_REF_REG_46008044, CLOCK_REF_REG_46008044_BIT);
    nimo_check(RSI_CLK_SetSocPllFreq(CLOCK_SOC_PLL_HZ, CLOCK_XTAL_HZ) == SL_STATUS_OK);
    nimo_check(RSI_CLK_M4ClkSource(M4_CLK_SOURCE_SOC_PLL) == SL_STATUS_OK);
}

void start_systick() {
    // SysTick counts from LOAD down through 0, which is LOAD + 1 cycles, hence the minus 1: 180
    // MHz / 1000 - 1 = 179999 for one interrupt per millisecond.
    reg_write(SYSTICK_LOAD, SystemCoreClock / kTickHz - 1u);
    reg_write(SYSTICK_VAL, 0);
    reg_write(SYSTICK_CTRL, SYSTICK_CTRL_CLKSOURCE | SYSTICK_CTRL_TICKINT | SYSTICK_CTRL_ENABLE);
}

// Runs from RAM: the flash that holds the code changes its clock meanwhile.
NIMO_HAL_RAM_CODE sl_status_t switch_qspi_to_intf_pll() {
    return RSI_CLK_QspiClkSource(QSPI_CLK_SOURCE_INTF_PLL, kQspiSwallow, kQspiOddDivider, kQspiDivider);
}

void move_qspi_to_intf_pll() {
    nimo_check(RSI_CLK_SetIntfPllFreq(CLOCK_INTF_PLL_HZ, CLOCK_XTAL_HZ) == SL_STATUS_OK);
    nimo_check(switch_qspi_to_intf_pll() == SL_STATUS_OK);
}

}  // namespace

extern "C" void nimo_hal_clock_init(void) {
    move_core_to_soc_pll();
    start_systick();
    move_qspi_to_intf_pll();
    nimo_hal_nvic_set_system_priority(EXCEPTION_SYSTICK, kSysTickPriority);
    reg_set_bits(CLOCK_REF_REG_24048120, CLOCK_REF_REG_24048120_BIT);
    NIMO_LOG_I(kTag, "Init OK");
}
