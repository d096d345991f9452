/*
 * Reads pin levels and switches open-drain outputs, choosing the register by pin kind. Writing
 * changes only the direction or output enable, so the low level must have been set by the
 * open-drain initialisation.
 */
#include "nimo/core/check.h"
#include "nimo_hal/gpio.h"
#include "nimo_hal/gpio_i.h"

using namespace chip::gpio;
using nimo_hal_gpio::block_base;

extern "C" {

void nimo_hal_gpio_write_open_drain(const GpioPin* gpio, bool state) {
    switch(gpio->type) {
    case GpioTypeHp:
    case GpioTypeUlp:
        reg_write_field(config_reg(block_base(gpio->type), gpio->pin), kDirection, kDirectionShift, state);
        break;
    case GpioTypeUulp:
        reg_write_field(npss_gpio_ctrls(gpio->pin), kNpssGpioOen, kNpssGpioOenShift, state);
        break;
    default:
        nimo_crash(NIMO_CRASH_CODE_CHECK);
    }
}

bool nimo_hal_gpio_read(const GpioPin* gpio) {
    switch(gpio->type) {
    case GpioTypeHp:
    case GpioTypeUlp:
        return reg_read(bit_load_reg(block_base(gpio->type), gpio->pin)) != 0;
    case GpioTypeUulp:
        // All UULP pins share this register: 0x4 shifted by pin 2 gives 1, a high level.
        return (reg_read(kNpssGpioInReg) >> gpio->pin & 1u) != 0;
    default:
        nimo_crash(NIMO_CRASH_CODE_CHECK);
    }
}

}  // extern "C"
