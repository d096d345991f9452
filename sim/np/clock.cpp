// The chip's clock driver: sources of the core and the QSPI flash clock, and
// the two PLLs. The simulated core runs at one speed whatever is chosen; the
// driver keeps the choices so that tests can see them.
#include "np.h"
#include "sim_cpu.h"

extern "C" {
// Holds one record of clock choices, from which the reported core frequency is worked out again
// after each change of core source. The setters first return a failure if take_failure supplies
// one, then check the request, and write only when it is accepted, so a refused call leaves the
// record as it was. A PLL needs a frequency before it can be selected and cannot be retuned while
// in use: move its users to another source, set the PLL, then move them back.
uint32_t SystemCoreClock = sim::cpu::kCoreClockHz;
}

namespace sim::np {

namespace {

Clocks boot_loader_clocks() {
    // The core starts out on the SoC PLL, so retuning that PLL is refused until the core has been
    // moved off it.
    Clocks clocks;
    clocks.m4_source = M4_CLK_SOURCE_SOC_PLL;
    clocks.soc_pll_hz = sim::cpu::kCoreClockHz;
    return clocks;
}

Clocks& state() {
    // Made at first use and not destroyed, so it can serve other static constructors and
    // destructors.
    static auto* clocks = new Clocks(boot_loader_clocks());
    return *clocks;
}

uint32_t core_hz() {
    return state().m4_source == M4_CLK_SOURCE_SOC_PLL ? state().soc_pll_hz : kUlpReferenceHz;
}

bool runs_from_soc_pll() {
    // Either user is enough to pin the PLL: moving the core alone does not release it while the
    // flash clock still uses it.
    return state().m4_source == M4_CLK_SOURCE_SOC_PLL || state().qspi_source == QSPI_CLK_SOURCE_SOC_PLL;
}

bool qspi_source_running(RSI_CLK_QspiSource source) {
    switch(source) {
    case QSPI_CLK_SOURCE_ULP_REF:
        return true;
    case QSPI_CLK_SOURCE_INTF_PLL:
        return state().intf_pll_hz != 0;
    case QSPI_CLK_SOURCE_SOC_PLL:
        return state().soc_pll_hz != 0;
    }
    // A value outside the three cases counts as a source that is not running.
    return false;
}

}  // namespace

const Clocks& clocks() {
    return state();
}

void reset_clocks() {
    // Assigning in place keeps references handed out by clocks() valid; they then show the boot
    // values.
    state() = boot_loader_clocks();
    SystemCoreClock = core_hz();
}

}  // namespace sim::np

extern "C" {

void SystemCoreClockUpdate(void) {
    SystemCoreClock = sim::np::core_hz();
}

sl_status_t RSI_CLK_M4ClkSource(RSI_CLK_M4Source source) {
    if(auto failure = sim::np::take_failure("RSI_CLK_M4ClkSource")) return *failure;
    auto& clocks = sim::np::state();
    if(source == M4_CLK_SOURCE_SOC_PLL && clocks.soc_pll_hz == 0) return SL_STATUS_INVALID_STATE;
    if(source != M4_CLK_SOURCE_SOC_PLL && source != M4_CLK_SOURCE_ULP_REF) return SL_STATUS_INVALID_PARAMETER;
    clocks.m4_source = source;
    SystemCoreClock = sim::np::core_hz();
    return SL_STATUS_OK;
}

sl_status_t RSI_CLK_SetSocPllFreq(uint32_t pll_hz, uint32_t reference_hz) {
    if(auto failure = sim::np::take_failure("RSI_CLK_SetSocPllFreq")) return *failure;
    if(pll_hz == 0 || reference_hz == 0) return SL_STATUS_INVALID_PARAMETER;
    if(sim::np::runs_from_soc_pll()) return SL_STATUS_INVALID_STATE;
    sim::np::state().soc_pll_hz = pll_hz;
    // Either PLL setter raises this flag, and no setter lowers it again.
    sim::np::state().xtal_for_m4 = true;
    return SL_STATUS_OK;
}

sl_status_t RSI_CLK_SetIntfPllFreq(uint32_t pll_hz, uint32_t reference_hz) {
    if(auto failure = sim::np::take_failure("RSI_CLK_SetIntfPllFreq")) return *failure;
    if(pll_hz == 0 || reference_hz == 0) return SL_STATUS_INVALID_PARAMETER;
    if(sim::np::state().qspi_source == QSPI_CLK_SOURCE_INTF_PLL) return SL_STATUS_INVALID_STATE;
    sim::np::state().intf_pll_hz = pll_hz;
    sim::np::state().xtal_for_m4 = true;
    return SL_STATUS_OK;
}

sl_status_t RSI_CLK_QspiClkSource(RSI_CLK_QspiSource source, bool swallow, bool odd_divider, uint32_t divider) {
    if(auto failure = sim::np::take_failure("RSI_CLK_QspiClkSource")) return *failure;
    // The source is checked before the four fields are written, so they change together or not at
    // all.
    if(!sim::np::qspi_source_running(source)) return SL_STATUS_INVALID_STATE;
    auto& clocks = sim::np::state();
    clocks.qspi_source = source;
    clocks.qspi_swallow = swallow;
    clocks.qspi_odd_divider = odd_divider;
    clocks.qspi_divider = divider;
    return SL_STATUS_OK;
}

}  // extern "C"
