/*
 * Turns interrupt and exception numbers into register addresses and bits of the core's NVIC and
 * system priority registers.
 */
#include "nimo_hal/nvic.h"

#include "nimo_hal/chip/core.h"

namespace {

constexpr uint32_t kBitsPerWord = 32;
constexpr uint32_t kFirstSystemPriority = EXCEPTION_MEM_MANAGE;  // SHPR1 holds MemManage first

// Interrupt 37 lives in the second word, at offset 4, as bit 5.
RegAddress bit_word(RegAddress base, uint32_t irqn) {
    return base + (irqn / kBitsPerWord) * 4u;
}

uint32_t bit_of(uint32_t irqn) {
    return 1u << (irqn % kBitsPerWord);
}

// Priorities are one byte each, four to a word; the chip implements the upper bits.
void write_priority_byte(RegAddress base, uint32_t index, uint32_t priority) {
    uint32_t shift = (index % 4u) * 8u;
    // Index 5 is the byte at shift 8 of the word at offset 4. With six implemented bits, priority
    // 10 is stored as 40.
    reg_write_field(base + (index / 4u) * 4u, 0xFFu << shift, shift, priority << (8u - NVIC_PRIO_BITS));
}

}  // namespace

extern "C" {

void nimo_hal_nvic_enable(uint32_t irqn) {
    // Zero bits have no effect in the set and clear registers, so a plain write leaves other
    // interrupts alone.
    reg_write(bit_word(NVIC_ISER, irqn), bit_of(irqn));
}

void nimo_hal_nvic_disable(uint32_t irqn) {
    reg_write(bit_word(NVIC_ICER, irqn), bit_of(irqn));
}

void nimo_hal_nvic_clear_pending(uint32_t irqn) {
    reg_write(bit_word(NVIC_ICPR, irqn), bit_of(irqn));
}

void nimo_hal_nvic_set_priority(uint32_t irqn, uint32_t priority) {
    write_priority_byte(NVIC_IPR, irqn, priority);
}

void nimo_hal_nvic_set_system_priority(uint32_t exception, uint32_t priority) {
    // PendSV, exception 14, becomes index 10; a number below MemManage would underflow.
    write_priority_byte(SCB_SHPR1, exception - kFirstSystemPriority, priority);
}

}  // extern "C"
