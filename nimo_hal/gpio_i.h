// Shared between the GPIO configuration, interrupt registration and interrupt handlers.
#pragma once

#include "nimo_hal/chip/gpio.h"
#include "nimo_hal/gpio.h"

namespace nimo_hal_gpio {

constexpr unsigned kBankSlots = chip::gpio::kIntrUnits;
constexpr unsigned kUulpInterruptPins = 4;

struct GpioHpUlpInterrupt {
    const GpioPin* gpio;
    GpioExtiCallback callback;  // null: the slot is free
    void* context;
};

struct GpioUulpInterrupt {
    GpioExtiCallback callback;
    void* context;
};

// The handlers read slots while threads write them: every access goes with a barrier.
struct GpioInterrupt {
    GpioHpUlpInterrupt hp_ulp[2][kBankSlots];  // banks indexed by GpioTypeHp, GpioTypeUlp
    GpioUulpInterrupt uulp[kUulpInterruptPins];
};

extern GpioInterrupt gpio_interrupt;

// The GPIO block of an HP or ULP pin.
constexpr RegAddress block_base(GpioType type) {
    return type == GpioTypeHp ? chip::gpio::kHpBase : chip::gpio::kUlpBase;
}

}  // namespace nimo_hal_gpio
