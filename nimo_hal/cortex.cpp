/*
 * Measures timeouts and spin delays with the DWT cycle counter. nimo_hal_cortex_init must come
 * first, because a counter that stands still would keep a delay looping forever.
 */
#include "nimo_hal/cortex.h"

#include "nimo/core/check.h"
#include "nimo_hal/chip/core.h"
#include "rsi_clock.h"

namespace {

constexpr uint32_t kHzPerMhz = 1'000'000;

uint32_t core_clock_mhz() {
    return SystemCoreClock / kHzPerMhz;
}

}  // namespace

extern "C" {

void nimo_hal_cortex_init(void) {
    // TRCENA enables the DWT unit, so it is set before the DWT registers are touched.
    reg_set_bits(DEBUG_DEMCR, DEBUG_DEMCR_TRCENA);
    reg_set_bits(DWT_CTRL, DWT_CTRL_CYCCNTENA);
    reg_write(DWT_CYCCNT, 0);
}

uint32_t nimo_hal_cortex_cycle_count(void) {
    return reg_read(DWT_CYCCNT);
}

NimoHalCortexTimer nimo_hal_cortex_timer_get(uint32_t timeout_us) {
    uint32_t mhz = core_clock_mhz();
    // Keeps the product below within 32 bits: at 180 MHz the longest timeout is 4294967295 / 180 =
    // 23860929 us.
    nimo_check(timeout_us <= UINT32_MAX / mhz);
    return NimoHalCortexTimer{nimo_hal_cortex_cycle_count(), timeout_us * mhz};
}

bool nimo_hal_cortex_timer_is_expired(NimoHalCortexTimer timer) {
    // The unsigned difference stays right when the counter wraps in between.
    return nimo_hal_cortex_cycle_count() - timer.start >= timer.value;
}

void nimo_hal_cortex_delay_us(uint32_t us) {
    NimoHalCortexTimer timer = nimo_hal_cortex_timer_get(us);
    while(!nimo_hal_cortex_timer_is_expired(timer)) {
    }
}

void nimo_hal_debug_enable(void) {}

}  // extern "C"
