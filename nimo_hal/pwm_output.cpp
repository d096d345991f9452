#include "nimo_hal/chip/mcpwm.h"
#include "nimo_hal/gpio.h"
#include "nimo_hal/pwm.h"
#include "nimo_hal/pwm_i.h"

namespace {

using nimo_hal_pwm::kColors;

constexpr unsigned kComponentShift = 8;

uint16_t duty(uint8_t component, uint16_t period) {
    return static_cast<uint16_t>((static_cast<uint32_t>(component) * period) >> kComponentShift);
}

}  // namespace

extern "C" {

void nimo_hal_pwm_start(void) {
    for(const auto& color : kColors) reg_clear_bits(PWM_TIME_PRD_CNTR_RST_FRM_REG, 1u << color.channel);
    for(const auto& color : kColors) mcpwm_start(color.channel);
    for(const auto& color : kColors) {
        nimo_hal_gpio_init_ex(color.pin, GpioModeOutputPushPull, GpioPullNo, GpioSpeedHigh, GpioAltFnPwm);
    }
}

void nimo_hal_pwm_stop(void) {
    // The pins go first, so the light is off before the outputs freeze at whatever level.
    for(const auto& color : kColors) nimo_hal_gpio_init_simple(color.pin, GpioModeInput);
    for(const auto& color : kColors) {
        mcpwm_stop(color.channel);
        mcpwm_counter_reset(color.channel);
    }
}

void nimo_hal_pwm_set_rgb(uint8_t red, uint8_t green, uint8_t blue) {
    const uint8_t components[nimo_hal_pwm::kColorCount] = {red, green, blue};
    const uint16_t period = nimo_hal_pwm::period();
    for(unsigned i = 0; i < nimo_hal_pwm::kColorCount; i++) {
        // The upper half of the register is the block's own; only the duty changes.
        reg_write_field(PWM_DUTYCYCLE_REG_WR_VALUE(kColors[i].channel), PWM_VALUE_MASK, 0,
                        duty(components[i], period));
    }
}

}  // extern "C"
