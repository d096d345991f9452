// The motor-control PWM block (MCPWM): its register map and the small driver
// layer that programs it, under the names the vendor's driver calls have.
//
// Addresses, offsets and field meanings are this project's choice; the
// simulated board (sim/board/pwm.*) follows this file.
//
//   Block at MCPWM_BASE (0x47070000), four channels 0 to 3.
//   0x000 PWM_OUTPUT_POLARITY_REG        bit 0 POLARITY_LOW_SIDE, bit 1 POLARITY_HIGH_SIDE
//                                        (1 = active high)
//   0x004 PWM_TIME_PRD_RUN_SET_REG       write 1 to bit ch: channel ch's timer runs
//   0x008 PWM_TIME_PRD_RUN_RESET_REG     write 1 to bit ch: it stops; both read the running set
//   0x00C PWM_TIME_PRD_CNTR_RST_FRM_REG  bit ch set: channel ch's counter is held at its
//                                        start value (read-write)
//   0x010 PWM_DUTYCYCLE_CTRL_SET_REG     write 1s to set bits of the duty-cycle control,
//   0x014 PWM_DUTYCYCLE_CTRL_RESET_REG   write 1s to clear them; both read the control:
//                                        bit 0 DUTYCYCLE_UPDATE_HOLD: while set, written duty
//                                        values wait; clearing it applies them
//   0x018 PWM_TIME_PRD_COMMON_REG        bit 0 PWM_TIME_PRD_USE_0TH_TIMER_ONLY: every channel
//                                        runs on channel 0's time base
//   Channel ch at 0x040 + 0x20 * ch:
//   +0x00 PWM_TIME_PRD_WR_REG            period in counter ticks, bits 0-15
//   +0x04 PWM_TIME_PRD_CNTR_WR_REG       counter start value, bits 0-15
//   +0x08 PWM_TIME_PRD_PARAM_REG         TMR_OPERATING_MODE bits 0-2 (0 free-running),
//                                        POST_SCALE bits 4-7 (1:(n + 1)), PRE_SCALE bits 8-10
//                                        (divide by n + 1), OUTPUT_MODE_INDEPENDENT bit 12
//   +0x0C PWM_DUTYCYCLE_REG_WR_VALUE     duty in counter ticks, bits 0-15; bits 16-31 belong
//                                        to the block and read back as written
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "nimo_hal/reg.h"

constexpr RegAddress MCPWM_BASE = 0x47070000u;
constexpr uint32_t MCPWM_BLOCK_SIZE = 0x100u;
constexpr uint32_t MCPWM_CHANNEL_COUNT = 4;

constexpr RegAddress PWM_OUTPUT_POLARITY_REG = MCPWM_BASE + 0x000u;
constexpr RegAddress PWM_TIME_PRD_RUN_SET_REG = MCPWM_BASE + 0x004u;
constexpr RegAddress PWM_TIME_PRD_RUN_RESET_REG = MCPWM_BASE + 0x008u;
constexpr RegAddress PWM_TIME_PRD_CNTR_RST_FRM_REG = MCPWM_BASE + 0x00Cu;
constexpr RegAddress PWM_DUTYCYCLE_CTRL_SET_REG = MCPWM_BASE + 0x010u;
constexpr RegAddress PWM_DUTYCYCLE_CTRL_RESET_REG = MCPWM_BASE + 0x014u;
constexpr RegAddress PWM_TIME_PRD_COMMON_REG = MCPWM_BASE + 0x018u;

constexpr uint32_t MCPWM_CHANNEL_OFFSET = 0x040u;
constexpr uint32_t MCPWM_CHANNEL_STRIDE = 0x20u;
constexpr uint32_t PWM_TIME_PRD_WR_OFFSET = 0x00u;
constexpr uint32_t PWM_TIME_PRD_CNTR_WR_OFFSET = 0x04u;
constexpr uint32_t PWM_TIME_PRD_PARAM_OFFSET = 0x08u;
constexpr uint32_t PWM_DUTYCYCLE_WR_OFFSET = 0x0Cu;

constexpr RegAddress mcpwm_channel_reg(uint32_t channel, uint32_t offset) {
    return MCPWM_BASE + MCPWM_CHANNEL_OFFSET + channel * MCPWM_CHANNEL_STRIDE + offset;
}
constexpr RegAddress PWM_TIME_PRD_WR_REG(uint32_t channel) {
    return mcpwm_channel_reg(channel, PWM_TIME_PRD_WR_OFFSET);
}
constexpr RegAddress PWM_TIME_PRD_CNTR_WR_REG(uint32_t channel) {
    return mcpwm_channel_reg(channel, PWM_TIME_PRD_CNTR_WR_OFFSET);
}
constexpr RegAddress PWM_TIME_PRD_PARAM_REG(uint32_t channel) {
    return mcpwm_channel_reg(channel, PWM_TIME_PRD_PARAM_OFFSET);
}
constexpr RegAddress PWM_DUTYCYCLE_REG_WR_VALUE(uint32_t channel) {
    return mcpwm_channel_reg(channel, PWM_DUTYCYCLE_WR_OFFSET);
}

// PWM_OUTPUT_POLARITY_REG
constexpr uint32_t POLARITY_LOW_SIDE = 1u << 0;
constexpr uint32_t POLARITY_HIGH_SIDE = 1u << 1;
// PWM_DUTYCYCLE_CTRL_*
constexpr uint32_t DUTYCYCLE_UPDATE_HOLD = 1u << 0;
// PWM_TIME_PRD_COMMON_REG
constexpr uint32_t PWM_TIME_PRD_USE_0TH_TIMER_ONLY = 1u << 0;
// PWM_TIME_PRD_WR_REG, PWM_TIME_PRD_CNTR_WR_REG, PWM_DUTYCYCLE_REG_WR_VALUE
constexpr uint32_t PWM_VALUE_MASK = 0xFFFFu;
// PWM_TIME_PRD_PARAM_REG
constexpr uint32_t TMR_OPERATING_MODE_SHIFT = 0;
constexpr uint32_t TMR_OPERATING_MODE_MASK = 0x7u << TMR_OPERATING_MODE_SHIFT;
constexpr uint32_t POST_SCALE_SHIFT = 4;
constexpr uint32_t POST_SCALE_MASK = 0xFu << POST_SCALE_SHIFT;
constexpr uint32_t PRE_SCALE_SHIFT = 8;
constexpr uint32_t PRE_SCALE_MASK = 0x7u << PRE_SCALE_SHIFT;
constexpr uint32_t OUTPUT_MODE_INDEPENDENT = 1u << 12;

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    MCPWM_FREE_RUN_MODE = 0,
    MCPWM_SINGLE_EVENT_MODE = 1,
    MCPWM_DOWN_COUNT_MODE = 2,
    MCPWM_UP_DOWN_MODE = 3,
} McpwmBaseTimerMode;

typedef enum : uint8_t {
    MCPWM_OUTPUT_COMPLEMENTARY = 0,
    MCPWM_OUTPUT_INDEPENDENT = 1,
} McpwmOutputMode;

// Channels are 0 to 3; another is a fatal check in every call below.
// `low_side` / `high_side`: true = active high.
void mcpwm_set_output_polarity(bool low_side, bool high_side);
void mcpwm_set_time_period(uint8_t channel, uint16_t period, uint16_t counter_start);
void mcpwm_set_output_mode(uint8_t channel, McpwmOutputMode mode);
void mcpwm_set_base_timer_mode(uint8_t channel, McpwmBaseTimerMode mode);
// Divisors: `post_scale` 1 to 16 (1:1 to 1:16), `pre_scale` 1 to 8.
void mcpwm_period_control_config(uint8_t channel, uint8_t post_scale, uint8_t pre_scale);
void mcpwm_start(uint8_t channel);
void mcpwm_stop(uint8_t channel);
// Holds the channel's counter at its start value until the bit is cleared.
void mcpwm_counter_reset(uint8_t channel);

#ifdef __cplusplus
}
#endif
