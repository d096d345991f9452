// The RGB status light on three channels of the motor-control PWM block, at 3 kHz.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// From the hardware start-up: the block set up with every duty 0; the pins stay
// unrouted, so the light stays dark until nimo_hal_pwm_start().
void nimo_hal_pwm_init(void);
// Runs the three channels and routes their pins to the light.
void nimo_hal_pwm_start(void);
// Releases the pins (light off), stops the channels and holds their counters.
void nimo_hal_pwm_stop(void);
// Component c lights for c / 256 of the period; usable whether started or not.
void nimo_hal_pwm_set_rgb(uint8_t red, uint8_t green, uint8_t blue);

#ifdef __cplusplus
}
#endif
