/*
 * Brings up the board's pins in two stages. The early stage turns on the GPIO clocks, writes the
 * pad selection and makes the front panel's pins inputs. The later stage gives the pin interrupts
 * one common priority and enables them.
 */
#include "nimo/core/log.h"
#include "nimo_hal/bus.h"
#include "nimo_hal/chip/gpio.h"
#include "nimo_hal/chip/irq.h"
#include "nimo_hal/nvic.h"
#include "nimo_hal/resources.h"

namespace {

constexpr uint32_t kPadSelection0 = 0x3FFDFE;
constexpr uint32_t kPadSelection1 = 0xFCE;
constexpr uint32_t kPinInterruptPriority = 5;

// The front panel's keys and switch positions, all active low.
const GpioPin* const kInputPins[] = {
    &gpio_sw_ok,       &gpio_sw_back, &gpio_sw_start_pause, &gpio_sw_tessarin,
    &gpio_sw_status,   &gpio_sw_off,  &gpio_sw_apps,        &gpio_sw_settings,
};

// The + 1 to + 6 entries rely on pins 0 to 6 having consecutive interrupt numbers.
const uint32_t kPinInterrupts[] = {
    EGPIO_PIN_0_IRQn,     EGPIO_PIN_0_IRQn + 1, EGPIO_PIN_0_IRQn + 2, EGPIO_PIN_0_IRQn + 3,
    EGPIO_PIN_0_IRQn + 4, EGPIO_PIN_0_IRQn + 5, EGPIO_PIN_0_IRQn + 6, EGPIO_PIN_7_IRQn,
    ULP_EGPIO_PIN_IRQn,   NPSS_TO_MCU_GPIO_INTR_IRQn,
};

}  // namespace

extern "C" {

void nimo_hal_resources_init_early(void) {
    nimo_hal_bus_enable(NimoHalBusEGPIO_CLK);
    nimo_hal_bus_enable(NimoHalBusUlpEGPIO_CLK_EN);
    reg_write(chip::gpio::kPadSelectionReg0, kPadSelection0);
    reg_write(chip::gpio::kPadSelectionReg1, kPadSelection1);
    // UULP pins have no pad pulls: the board holds them.
    for(const GpioPin* pin : kInputPins) {
        // The pull-up keeps an open active-low contact reading high, so it does not look pressed.
        nimo_hal_gpio_init(pin, GpioModeInput, pin->type == GpioTypeUulp ? GpioPullNo : GpioPullUp, GpioSpeedLow);
    }
}

void nimo_hal_resources_init(void) {
    for(uint32_t irqn : kPinInterrupts) {
        // The priority goes in before the enable, so the interrupt cannot fire at an earlier
        // setting.
        nimo_hal_nvic_set_priority(irqn, kPinInterruptPriority);
        nimo_hal_nvic_enable(irqn);
    }
    NIMO_LOG_I("NimoHalResources", "Init OK");
}

}  // extern "C"
