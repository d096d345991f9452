/*
 * Ties pin edges to callbacks through the table that the interrupt handlers read. An HP or ULP pin
 * takes the first free slot of its bank, and the slot number is also the number of the hardware
 * interrupt unit; a UULP pin uses its own number. Adding fills the slot before unmasking the
 * interrupt, and removing masks it before emptying the slot. Both public calls keep a critical
 * section around this.
 */
#include "cortex_m.h"
#include "nimo/core/check.h"
#include "nimo/core/critical.h"
#include "nimo_hal/gpio.h"
#include "nimo_hal/gpio_i.h"

namespace {

using namespace chip::gpio;
using namespace nimo_hal_gpio;

constexpr uint32_t kPortShift = 4;
constexpr uint32_t kPinInPortMask = 0xF;

uint32_t edge_enables(GpioCondition cond) {
    switch(cond) {
    case GpioConditionRise:
        return kRiseEdgeEnable;
    case GpioConditionFall:
        return kFallEdgeEnable;
    case GpioConditionRiseFall:
        return kRiseEdgeEnable | kFallEdgeEnable;
    default:
        nimo_crash(NIMO_CRASH_CODE_CHECK);
    }
}

// Rise and fall enables share one register, with the fall bits kNpssFallEdgeShift above the rise
// bits.
uint32_t uulp_edge_bits(uint8_t pin, GpioCondition cond) {
    const uint32_t rise = 1u << pin;
    const uint32_t fall = 1u << (pin + kNpssFallEdgeShift);
    switch(cond) {
    case GpioConditionRise:
        return rise;
    case GpioConditionFall:
        return fall;
    case GpioConditionRiseFall:
        return rise | fall;
    default:
        nimo_crash(NIMO_CRASH_CODE_CHECK);
    }
}

// The mask registers place the pins at another offset than the edge enables do.
uint32_t uulp_intr_bit(uint8_t pin) {
    return 1u << (pin + kNpssIntrPinShift);
}

// Valid for HP and ULP only: there are two banks, and the UULP type has value 2.
GpioHpUlpInterrupt* bank_of(const GpioPin* gpio) {
    return gpio_interrupt.hp_ulp[gpio->type];
}

// Returns kBankSlots when the bank is full, which the caller must check.
unsigned free_slot(const GpioHpUlpInterrupt* bank) {
    unsigned slot = 0;
    while(slot < kBankSlots && bank[slot].callback != nullptr) slot++;
    return slot;
}

// Free slots are skipped first because their gpio pointer may be null. Pins match by number, so a
// different record of the same pin also finds the slot; kBankSlots means not found.
unsigned slot_of(const GpioHpUlpInterrupt* bank, const GpioPin* gpio) {
    unsigned slot = 0;
    while(slot < kBankSlots && (bank[slot].callback == nullptr || bank[slot].gpio->pin != gpio->pin)) slot++;
    return slot;
}

void add_hp_ulp(const GpioPin* gpio, GpioCondition cond, GpioExtiCallback callback, void* context) {
    const uint32_t edges = edge_enables(cond);
    GpioHpUlpInterrupt* bank = bank_of(gpio);
    cm_barrier();
    const unsigned slot = free_slot(bank);
    nimo_check(slot < kBankSlots);
    // The slot keeps the pointer, so the pin record must outlive the registration.
    bank[slot] = GpioHpUlpInterrupt{gpio, callback, context};
    cm_barrier();
    const RegAddress block = block_base(gpio->type);
    const uint32_t port = static_cast<uint32_t>(gpio->pin) >> kPortShift;
    const uint32_t pin = gpio->pin & kPinInPortMask;
    // Writes the whole register, replacing what the slot's last user left. Pin 27, for example,
    // becomes port 1 (27 >> 4) and pin 11 (27 & 15).
    reg_write(intr_ctrl_reg(block, slot),
              ((port << kPortNumberShift) & kPortNumberMask) | ((pin << kPinNumberShift) & kPinNumberMask) | edges);
    // Unmasked last, when slot and edge selection are both ready.
    reg_write(intr_status_reg(block, slot), kMaskClear);
}

void remove_hp_ulp(const GpioPin* gpio) {
    GpioHpUlpInterrupt* bank = bank_of(gpio);
    cm_barrier();
    const unsigned slot = slot_of(bank, gpio);
    nimo_check(slot < kBankSlots);
    const RegAddress block = block_base(gpio->type);
    reg_write(intr_status_reg(block, slot), kMaskSet);
    reg_clear_bits(intr_ctrl_reg(block, slot), kRiseEdgeEnable | kFallEdgeEnable);
    // The null callback is what marks the slot as free again.
    bank[slot] = GpioHpUlpInterrupt{};
    cm_barrier();
}

void add_uulp(const GpioPin* gpio, GpioCondition cond, GpioExtiCallback callback, void* context) {
    nimo_check(gpio->pin < kUulpInterruptPins);
    const uint32_t edges = uulp_edge_bits(gpio->pin, cond);
    // A second registration of the same pin replaces the callback, and its edges join those
    // already enabled.
    gpio_interrupt.uulp[gpio->pin] = GpioUulpInterrupt{callback, context};
    cm_barrier();
    reg_set_bits(kNpssGpioIntrCtrlReg, edges);
    reg_write(kNpssIntrMaskClrReg, uulp_intr_bit(gpio->pin));
}

void remove_uulp(const GpioPin* gpio) {
    nimo_check(gpio->pin < kUulpInterruptPins);
    // The condition used at registration is not stored, so both edges are switched off.
    reg_clear_bits(kNpssGpioIntrCtrlReg, uulp_edge_bits(gpio->pin, GpioConditionRiseFall));
    reg_write(kNpssIntrMaskSetReg, uulp_intr_bit(gpio->pin));
    gpio_interrupt.uulp[gpio->pin] = GpioUulpInterrupt{};
    cm_barrier();
}

}  // namespace

extern "C" {

void nimo_hal_gpio_add_int_callback(const GpioPin* gpio, GpioCondition cond, GpioExtiCallback callback,
                                    void* context) {
    nimo_check(gpio != nullptr);
    // A slot with a null callback would count as free.
    nimo_check(callback != nullptr);
    // Finding a free slot and claiming it must be one step, or two threads could take the same
    // one.
    nimo::CriticalSection critical;
    switch(gpio->type) {
    case GpioTypeHp:
    case GpioTypeUlp:
        add_hp_ulp(gpio, cond, callback, context);
        break;
    case GpioTypeUulp:
        add_uulp(gpio, cond, callback, context);
        break;
    default:
        nimo_crash(NIMO_CRASH_CODE_CHECK);
    }
}

void nimo_hal_gpio_remove_int_callback(const GpioPin* gpio) {
    nimo::CriticalSection critical;
    switch(gpio->type) {
    case GpioTypeHp:
    case GpioTypeUlp:
        remove_hp_ulp(gpio);
        break;
    case GpioTypeUulp:
        remove_uulp(gpio);
        break;
    default:
        nimo_crash(NIMO_CRASH_CODE_CHECK);
    }
}

}  // extern "C"
