// Pin interrupt handlers: each HP slot has an interrupt of its own; the ULP slots share
// one, and so do the UULP pins. The slot table is defined here, beside its readers, so
// that whatever registers a callback also links these handlers over the vector table's
// weak defaults.
#include "cortex_m.h"
#include "nimo/core/check.h"
#include "nimo_hal/gpio_i.h"
#include "nimo_hal/gpio_isr.h"

namespace nimo_hal_gpio {

GpioInterrupt gpio_interrupt;

}  // namespace nimo_hal_gpio

namespace {

using namespace chip::gpio;
using namespace nimo_hal_gpio;

constexpr uint8_t kUulpPinWithoutEntry = 4;

// A copy, because the callback may remove its own slot.
GpioHpUlpInterrupt slot_entry(GpioType type, unsigned slot) {
    cm_barrier();
    return gpio_interrupt.hp_ulp[type][slot];
}

void hp_pin_isr(unsigned slot) {
    const GpioHpUlpInterrupt entry = slot_entry(GpioTypeHp, slot);
    if(entry.callback != nullptr) entry.callback(entry.context);
    reg_write(intr_status_reg(kHpBase, slot), kStatusClearAll);
}

}  // namespace

extern "C" {

void EGPIO_PIN_0_IRQHandler(void) {
    hp_pin_isr(0);
}
void EGPIO_PIN_1_IRQHandler(void) {
    hp_pin_isr(1);
}
void EGPIO_PIN_2_IRQHandler(void) {
    hp_pin_isr(2);
}
void EGPIO_PIN_3_IRQHandler(void) {
    hp_pin_isr(3);
}
void EGPIO_PIN_4_IRQHandler(void) {
    hp_pin_isr(4);
}
void EGPIO_PIN_5_IRQHandler(void) {
    hp_pin_isr(5);
}
void EGPIO_PIN_6_IRQHandler(void) {
    hp_pin_isr(6);
}
void EGPIO_PIN_7_IRQHandler(void) {
    hp_pin_isr(7);
}

void ULP_EGPIO_PIN_IRQHandler(void) {
    for(unsigned slot = 0; slot < kBankSlots; slot++) {
        if((reg_read(intr_status_reg(kUlpBase, slot)) & kInterruptStatus) == 0) continue;
        const GpioHpUlpInterrupt entry = slot_entry(GpioTypeUlp, slot);
        if(entry.callback != nullptr) entry.callback(entry.context);
        reg_write(intr_status_reg(kUlpBase, slot), kStatusClearAll);
    }
}

void NPSS_TO_MCU_GPIO_INTR_IRQHandler(void) {
    const uint32_t status = reg_read(kNpssIntrStatusReg);
    for(uint8_t pin = 0; pin < kUulpInterruptPins; pin++) {
        const uint32_t bit = 1u << (pin + kNpssIntrPinShift);
        if((status & bit) == 0) continue;
        cm_barrier();
        const GpioUulpInterrupt entry = gpio_interrupt.uulp[pin];
        if(entry.callback != nullptr) entry.callback(entry.context);
        reg_write(kNpssIntrClearReg, bit);
    }
    // UULP pin 4 has no entry and is never enabled.
    if((status & 1u << (kUulpPinWithoutEntry + kNpssIntrPinShift)) != 0) nimo_crash(NIMO_CRASH_CODE_FATAL);
}

// The group interrupts are never enabled.
void EGPIO_GROUP_0_IRQHandler(void) {
    nimo_crash(NIMO_CRASH_CODE_FATAL);
}
void EGPIO_GROUP_1_IRQHandler(void) {
    nimo_crash(NIMO_CRASH_CODE_FATAL);
}
void ULP_EGPIO_GROUP_IRQHandler(void) {
    nimo_crash(NIMO_CRASH_CODE_FATAL);
}

}  // extern "C"
