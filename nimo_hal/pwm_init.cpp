#include "nimo/core/check.h"
#include "nimo_hal/bus.h"
#include "nimo_hal/chip/mcpwm.h"
#include "nimo_hal/pwm.h"
#include "nimo_hal/pwm_i.h"
#include "nimo_hal/resources.h"
#include "rsi_clock.h"

namespace nimo_hal_pwm {

const PwmColor kColors[kColorCount] = {{0, &gpio_pwm_red}, {2, &gpio_pwm_green}, {3, &gpio_pwm_blue}};

uint16_t period(void) {
    constexpr uint32_t kPwmHz = 3000;
    uint32_t ticks = SystemCoreClock / kPwmHz;
    nimo_check(ticks <= PWM_VALUE_MASK);
    return static_cast<uint16_t>(ticks);
}

}  // namespace nimo_hal_pwm

namespace {

using nimo_hal_pwm::kColors;

constexpr uint16_t kCounterStart = 0;
constexpr uint8_t kPostScale = 1;
constexpr uint8_t kPreScale = 1;
// One hold-and-release of the duty update per channel.
constexpr unsigned kDutyUpdatePulses = nimo_hal_pwm::kColorCount;

void set_up_channel(uint8_t channel, uint16_t period) {
    nimo_check(channel < MCPWM_CHANNEL_COUNT);
    mcpwm_set_time_period(channel, period, kCounterStart);
    mcpwm_set_output_mode(channel, MCPWM_OUTPUT_INDEPENDENT);
    reg_write_field(PWM_DUTYCYCLE_REG_WR_VALUE(channel), PWM_VALUE_MASK, 0, 0);
    mcpwm_set_base_timer_mode(channel, MCPWM_FREE_RUN_MODE);
    // One time base for the three colours keeps their edges aligned.
    reg_set_bits(PWM_TIME_PRD_COMMON_REG, PWM_TIME_PRD_USE_0TH_TIMER_ONLY);
}

}  // namespace

extern "C" void nimo_hal_pwm_init(void) {
    nimo_hal_bus_enable(NimoHalBusMCPWM_PCLK);
    mcpwm_set_output_polarity(true, true);
    const uint16_t period = nimo_hal_pwm::period();
    for(const auto& color : kColors) set_up_channel(color.channel, period);
    for(const auto& color : kColors) mcpwm_period_control_config(color.channel, kPostScale, kPreScale);
    // Releasing a held duty update is what makes the zero duties above take effect.
    for(unsigned i = 0; i < kDutyUpdatePulses; i++) {
        reg_write(PWM_DUTYCYCLE_CTRL_SET_REG, DUTYCYCLE_UPDATE_HOLD);
        reg_write(PWM_DUTYCYCLE_CTRL_RESET_REG, DUTYCYCLE_UPDATE_HOLD);
    }
}
