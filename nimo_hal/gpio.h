// The chip's pins: configuration, levels and pin-change interrupts for the three
// kinds of pins (HP, ULP and the always-on UULP pins).
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    GpioTypeHp = 0,
    GpioTypeUlp = 1,
    GpioTypeUulp = 2,
} GpioType;

// Pins are named by constant records (see resources.h).
typedef struct {
    GpioType type;
    uint8_t pin;  // number within its kind
} GpioPin;

typedef enum : uint8_t {
    GpioModeInput = 0,
    GpioModeOutputPushPull = 1,
    GpioModeOutputOpenDrain = 2,
} GpioMode;

typedef enum : uint8_t {
    GpioPullNo = 0,
    GpioPullUp = 1,
    GpioPullDown = 2,
} GpioPull;

typedef enum : uint8_t {
    GpioSpeedLow = 0,
    GpioSpeedHigh = 1,
} GpioSpeed;

// The pin's function number, 0 to 15; the aliases name the uses on this board.
typedef enum : uint8_t {
    GpioAltFnUnused = 0,
    GpioAltFnUsart0 = 2,
    GpioAltFnUlpUart = 3,
    GpioAltFnQei = 3,
    GpioAltFnSocOnUlp = 6,
    GpioAltFnUart1Rx = 6,
    GpioAltFnUlpOnSoc = 9,
    GpioAltFnUart1Tx = 9,
    GpioAltFnPwm = 10,
} GpioAltFn;

typedef enum : uint8_t {
    GpioConditionRise = 0,
    GpioConditionFall = 1,
    GpioConditionRiseFall = 2,
} GpioCondition;

// Runs in interrupt context.
typedef void (*GpioExtiCallback)(void* context);

void nimo_hal_gpio_init_ex(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed, GpioAltFn alt_fn);
void nimo_hal_gpio_init(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed);
// No pull, low speed, plain GPIO.
void nimo_hal_gpio_init_simple(const GpioPin* gpio, GpioMode mode);
// Routes a ULP-domain function onto a ULP pin.
void nimo_hal_gpio_enable_ulp_on_hp(const GpioPin* ulp_gpio, GpioAltFn alt_fn);

// For a pin initialised as open-drain: true releases the line, false drives it low.
void nimo_hal_gpio_write_open_drain(const GpioPin* gpio, bool state);
bool nimo_hal_gpio_read(const GpioPin* gpio);

// HP and ULP pins share eight interrupt slots per kind; UULP pins 0 to 3 have one each.
void nimo_hal_gpio_add_int_callback(const GpioPin* gpio, GpioCondition cond, GpioExtiCallback callback,
                                    void* context);
void nimo_hal_gpio_remove_int_callback(const GpioPin* gpio);

#ifdef __cplusplus
}
#endif
