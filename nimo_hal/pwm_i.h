// Shared by the PWM set-up and output control: the light's channels and pins.
#pragma once

#include <stdint.h>

#include "nimo_hal/gpio.h"

namespace nimo_hal_pwm {

struct PwmColor {
    uint8_t channel;
    const GpioPin* pin;
};

constexpr unsigned kColorCount = 3;
// Red, green, blue, in the order nimo_hal_pwm_set_rgb takes them.
extern const PwmColor kColors[kColorCount];

// Counter ticks per PWM period at the current core clock.
uint16_t period(void);

}  // namespace nimo_hal_pwm
