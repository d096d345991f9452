/*
 * Configures a pin by its kind: HP and ULP pins get their pad set first and then function and
 * direction in their GPIO block, while a UULP pin has one control register for everything. All
 * init calls end in nimo_hal_gpio_init_ex, which holds a critical section over the whole sequence.
 * Open-drain is built from a low output level and a switchable direction, and
 * nimo_hal_gpio_write_open_drain relies on that low level being set here.
 */
#include "nimo/core/check.h"
#include "nimo/core/critical.h"
#include "nimo_hal/gpio.h"
#include "nimo_hal/gpio_i.h"

namespace {

using namespace chip::gpio;
using nimo_hal_gpio::block_base;

// Speed and pull go into their fields as raw enum values, so the enums must match the register
// encoding.
void hp_pad_init(uint8_t pin, GpioPull pull, GpioSpeed speed) {
    const RegAddress pad = hp_pad_reg(pin);
    reg_set_bits(pad, kPadRen);
    reg_write_field(pad, kPadSrMask, kPadSrShift, speed);
    reg_write_field(pad, kPadP1P2Mask, kPadP1P2Shift, pull);
    reg_clear_bits(pad, kPadE1E2Mask);
}

// ULP pads are set per group of four pins: the pull and speed apply to the whole group.
void ulp_pad_init(uint8_t pin, GpioPull pull, GpioSpeed speed) {
    // This bit belongs to the pin alone: pin 5 sets 0x20.
    reg_set_bits(kUlpPadRenReg, 1u << pin);
    const RegAddress pad = ulp_pad_reg(pin);
    const uint32_t group = ulp_pad_group_shift(pin);
    // Since the fields are shared, the last pin set up in a group decides for its neighbours too.
    reg_write_field(pad, kPadSrMask << group, kPadSrShift + group, speed);
    reg_write_field(pad, kPadP1P2Mask << group, kPadP1P2Shift + group, pull);
    reg_clear_bits(pad, kPadE1E2Mask << group);
}

// A set direction bit means input, a cleared one output.
void block_init(const GpioPin* gpio, GpioMode mode, GpioAltFn alt_fn) {
    const RegAddress block = block_base(gpio->type);
    const RegAddress config = config_reg(block, gpio->pin);
    reg_write_field(config, kModeMask, kModeShift, alt_fn);
    switch(mode) {
    case GpioModeInput:
        reg_set_bits(config, kDirection);
        break;
    case GpioModeOutputPushPull:
        reg_clear_bits(config, kDirection);
        break;
    case GpioModeOutputOpenDrain:
        // Open-drain is switched with the direction, so the latch must hold the low level.
        reg_set_bits(config, kDirection);
        // Comes after the direction change, so the line is already released when the latch goes
        // low.
        reg_write(bit_load_reg(block, gpio->pin), 0);
        break;
    default:
        nimo_crash(NIMO_CRASH_CODE_CHECK);
    }
}

void uulp_init(uint8_t pin, GpioMode mode, GpioPull pull, GpioAltFn alt_fn) {
    // This path writes no pull setting, so asking for one stops the system instead of being
    // ignored. The speed is not passed here at all.
    nimo_check(pull == GpioPullNo);
    const RegAddress ctrl = npss_gpio_ctrls(pin);
    reg_set_bits(ctrl, kNpssGpioRen);
    reg_write_field(ctrl, kNpssGpioModeMask, kNpssGpioModeShift, alt_fn);
    switch(mode) {
    case GpioModeInput:
        // The output enable is active low: setting the bit stops the pin from driving.
        reg_set_bits(ctrl, kNpssGpioOen);
        break;
    case GpioModeOutputPushPull:
        reg_clear_bits(ctrl, kNpssGpioOen);
        break;
    case GpioModeOutputOpenDrain:
        // Open-drain is switched with the output enable, so the output must hold the low level.
        reg_set_bits(ctrl, kNpssGpioOen);
        reg_clear_bits(ctrl, kNpssGpioOut);
        break;
    default:
        nimo_crash(NIMO_CRASH_CODE_CHECK);
    }
}

}  // namespace

extern "C" {

void nimo_hal_gpio_init_ex(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed, GpioAltFn alt_fn) {
    // The registers are read, changed and written back, and ULP pins share pad registers, so an
    // interleaved call could undo a neighbour's bits.
    nimo::CriticalSection critical;
    switch(gpio->type) {
    case GpioTypeHp:
        hp_pad_init(gpio->pin, pull, speed);
        block_init(gpio, mode, alt_fn);
        break;
    case GpioTypeUlp:
        ulp_pad_init(gpio->pin, pull, speed);
        block_init(gpio, mode, alt_fn);
        break;
    case GpioTypeUulp:
        uulp_init(gpio->pin, mode, pull, alt_fn);
        break;
    default:
        nimo_crash(NIMO_CRASH_CODE_CHECK);
    }
}

void nimo_hal_gpio_init(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed) {
    nimo_hal_gpio_init_ex(gpio, mode, pull, speed, GpioAltFnUnused);
}

void nimo_hal_gpio_init_simple(const GpioPin* gpio, GpioMode mode) {
    nimo_hal_gpio_init(gpio, mode, GpioPullNo, GpioSpeedLow);
}

// Only selects the function; pad and direction keep their settings.
void nimo_hal_gpio_enable_ulp_on_hp(const GpioPin* ulp_gpio, GpioAltFn alt_fn) {
    nimo_check(ulp_gpio->type == GpioTypeUlp);
    reg_write_field(ulp_soc_gpio_mode_reg(ulp_gpio->pin), kUlpSocModeMask, 0, alt_fn);
}

}  // extern "C"
