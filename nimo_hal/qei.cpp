#include "nimo_hal/qei.h"

#include "cortex_m.h"
#include "nimo/core/check.h"
#include "nimo_hal/bus.h"
#include "nimo_hal/chip/qei.h"
#include "nimo_hal/gpio.h"
#include "nimo_hal/interrupt.h"
#include "nimo_hal/qei_i.h"
#include "nimo_hal/resources.h"

namespace nimo_hal_qei {

NimoHalQei nimo_hal_qei;

}  // namespace nimo_hal_qei

namespace {

constexpr uint32_t kClkFreq = 511;
constexpr uint32_t kDeltaTime = 10000;
constexpr uint32_t kPositionMatch = 1;
// Any count in a window is movement; a window without one means the knob stopped.
constexpr uint32_t kVelocityThreshold = 1;

void init_pins() {
    // The encoder contacts only pull to ground: the pads hold the phases high between edges.
    nimo_hal_gpio_init_ex(&gpio_encoder_a, GpioModeInput, GpioPullUp, GpioSpeedHigh, GpioAltFnSocOnUlp);
    nimo_hal_gpio_init_ex(&gpio_encoder_b, GpioModeInput, GpioPullUp, GpioSpeedHigh, GpioAltFnSocOnUlp);
    nimo_hal_gpio_init_ex(&gpio_i_encoder_a, GpioModeInput, GpioPullNo, GpioSpeedHigh, GpioAltFnQei);
    nimo_hal_gpio_init_ex(&gpio_i_encoder_b, GpioModeInput, GpioPullNo, GpioSpeedHigh, GpioAltFnQei);
}

void init_block() {
    reg_write_field(QEI_CNTLR_INIT_REG, QEI_ENCODING_MODE_MASK, QEI_ENCODING_MODE_SHIFT, QEI_ENCODING_MODE_X1);
    reg_write(QEI_CLK_FREQ_REG, kClkFreq);
    reg_write(QEI_DELTA_TIME_REG, kDeltaTime);
    reg_write(QEI_POSITION_MATCH_REG, kPositionMatch);
    reg_write(QEI_VELOCITY_REG, kVelocityThreshold);
    // At rest only the counter leaving 0 matters; the velocity windows start with a movement.
    reg_write(QEI_INTR_UNMASK_REG, QEI_INTR_POSITION_CNT_RESET | QEI_INTR_POSITION_MATCH);
    reg_write(QEI_INTR_MASK_REG, QEI_INTR_VELOCITY_COMPUTATION_OVER);
}

}  // namespace

extern "C" {

void nimo_hal_qei_init(void) {
    init_pins();
    nimo_hal_bus_enable(NimoHalBusQEI_PCLK);
    init_block();
    nimo_hal_interrupt_set_isr(NimoHalInterruptIdQEI, nimo_hal_qei::isr, nullptr);
}

void nimo_hal_qei_set_delta_pos_callback(NimoHalQeiDeltaPosCallback callback, void* context) {
    nimo_check(callback != nullptr, "NimoHalQei callback pointer NULL");
    nimo_hal_qei::nimo_hal_qei.context = context;
    // The context must be in place before the handler can see the callback.
    cm_barrier();
    nimo_hal_qei::nimo_hal_qei.delta_pos_callback = callback;
    cm_barrier();
}

}  // extern "C"
