// The driver calls of the motor-control PWM block, at register level.
#include "nimo/core/check.h"
#include "nimo_hal/chip/mcpwm.h"

namespace {

constexpr uint8_t kMaxPostScale = 16;
constexpr uint8_t kMaxPreScale = 8;

// The check comes before the shift, so a bad channel can't select a bit outside the block's
// channels. Channel 2 gives 0x4.
uint32_t channel_bit(uint8_t channel) {
    nimo_check(channel < MCPWM_CHANNEL_COUNT);
    return 1u << channel;
}

}  // namespace

extern "C" {

void mcpwm_set_output_polarity(bool low_side, bool high_side) {
    // Writes the whole register, so both sides are set together and a false argument clears its
    // side.
    reg_write(PWM_OUTPUT_POLARITY_REG, (low_side ? POLARITY_LOW_SIDE : 0u) | (high_side ? POLARITY_HIGH_SIDE : 0u));
}

void mcpwm_set_time_period(uint8_t channel, uint16_t period, uint16_t counter_start) {
    nimo_check(channel < MCPWM_CHANNEL_COUNT);
    reg_write(PWM_TIME_PRD_WR_REG(channel), period);
    reg_write(PWM_TIME_PRD_CNTR_WR_REG(channel), counter_start);
}

void mcpwm_set_output_mode(uint8_t channel, McpwmOutputMode mode) {
    nimo_check(channel < MCPWM_CHANNEL_COUNT);
    if(mode == MCPWM_OUTPUT_INDEPENDENT) {
        reg_set_bits(PWM_TIME_PRD_PARAM_REG(channel), OUTPUT_MODE_INDEPENDENT);
    } else {
        reg_clear_bits(PWM_TIME_PRD_PARAM_REG(channel), OUTPUT_MODE_INDEPENDENT);
    }
}

// The output mode, timer mode and both scales share one parameter register per channel, so each
// setter changes only its own bits.
void mcpwm_set_base_timer_mode(uint8_t channel, McpwmBaseTimerMode mode) {
    nimo_check(channel < MCPWM_CHANNEL_COUNT);
    reg_write_field(PWM_TIME_PRD_PARAM_REG(channel), TMR_OPERATING_MODE_MASK, TMR_OPERATING_MODE_SHIFT, mode);
}

void mcpwm_period_control_config(uint8_t channel, uint8_t post_scale, uint8_t pre_scale) {
    nimo_check(channel < MCPWM_CHANNEL_COUNT);
    nimo_check(post_scale >= 1 && post_scale <= kMaxPostScale);
    nimo_check(pre_scale >= 1 && pre_scale <= kMaxPreScale);
    RegAddress param = PWM_TIME_PRD_PARAM_REG(channel);
    // The fields hold the scale minus one: 1 to 16 is stored as 0 to 15, and a pre-scale of 8 as
    // 7. A scale of 0 would underflow, hence the lower bounds above.
    reg_write_field(param, POST_SCALE_MASK, POST_SCALE_SHIFT, post_scale - 1u);
    reg_write_field(param, PRE_SCALE_MASK, PRE_SCALE_SHIFT, pre_scale - 1u);
}

void mcpwm_start(uint8_t channel) {
    // Start and stop have separate registers, each written with a single channel's bit, so neither
    // needs to read the run state first.
    reg_write(PWM_TIME_PRD_RUN_SET_REG, channel_bit(channel));
}

void mcpwm_stop(uint8_t channel) {
    reg_write(PWM_TIME_PRD_RUN_RESET_REG, channel_bit(channel));
}

void mcpwm_counter_reset(uint8_t channel) {
    // Sets the bit on top of what the register holds, unlike the plain writes of start and stop.
    reg_set_bits(PWM_TIME_PRD_CNTR_RST_FRM_REG, channel_bit(channel));
}

}  // extern "C"
