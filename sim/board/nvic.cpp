/*
 * Translates accesses to the interrupt controller's registers into calls on the simulated
 * processor, which holds the enable, pending and priority state; nothing is stored here. Reads and
 * writes pick the register bank by comparing the offset with the bank starts, so the order of the
 * comparisons matters. Offsets between the pending banks and the priorities read 0 and ignore
 * writes.
 */
#include "core_peripherals.h"
#include "sim_cpu.h"

namespace sim::board {

namespace {

// ISER, the set-enable bank, starts the block.
constexpr uint32_t kIcer = NVIC_ICER - Nvic::kBase;
constexpr uint32_t kIspr = NVIC_ISPR - Nvic::kBase;
constexpr uint32_t kIcpr = NVIC_ICPR - Nvic::kBase;
constexpr uint32_t kIpr = NVIC_IPR - Nvic::kBase;
constexpr uint32_t kBankBytes = 0x80;
constexpr uint32_t kIprBytes = sim::cpu::kIrqCount;

template<typename Action>
void for_each_irq(uint32_t offset, uint32_t bits, Action action) {
    // Each word covers 32 interrupts: offset 0x84 is word 1 of its bank, so its bits 0 and 2 stand
    // for interrupts 32 and 34. Numbers from kIrqCount up are skipped.
    uint32_t first = (offset % kBankBytes) / 4 * 32;
    for(uint32_t bit = 0; bit < 32; bit++) {
        uint32_t irq = first + bit;
        if((bits >> bit) & 1u && irq < sim::cpu::kIrqCount) action(irq);
    }
}

template<typename Test>
uint32_t gather(uint32_t offset, Test test) {
    uint32_t first = (offset % kBankBytes) / 4 * 32;
    uint32_t bits = 0;
    for(uint32_t bit = 0; bit < 32; bit++) {
        uint32_t irq = first + bit;
        if(irq < sim::cpu::kIrqCount && test(irq)) bits |= 1u << bit;
    }
    return bits;
}

bool pending(uint32_t irq) {
    // Pending and priority calls count from kIrqBase, while the enable calls take the bare
    // interrupt number.
    return sim::cpu::is_pending(sim::cpu::kIrqBase + irq);
}

}  // namespace

uint32_t Nvic::read(uint32_t offset) {
    if(offset >= kIpr) {
        uint32_t first = offset - kIpr;
        uint32_t word = 0;
        for(uint32_t i = 0; i < 4 && first + i < kIprBytes; i++) {
            // One byte per interrupt, the lowest number in the low byte; bytes past the last
            // interrupt stay 0.
            word |= uint32_t{sim::cpu::priority(sim::cpu::kIrqBase + first + i)} << (8 * i);
        }
        return word;
    }
    // The set and clear banks read alike: both show what is enabled.
    if(offset < kIspr) return gather(offset, sim::cpu::irq_enabled);
    if(offset < kIcpr + kBankBytes) return gather(offset, pending);
    return 0;
}

void Nvic::write(uint32_t offset, uint32_t value) {
    if(offset >= kIpr) {
        uint32_t first = offset - kIpr;
        for(uint32_t i = 0; i < 4 && first + i < kIprBytes; i++) {
            sim::cpu::set_priority(sim::cpu::kIrqBase + first + i, static_cast<uint8_t>(value >> (8 * i)));
        }
    } else if(offset < kIcer) {
        for_each_irq(offset, value, sim::cpu::enable_irq);
    } else if(offset < kIspr) {
        for_each_irq(offset, value, sim::cpu::disable_irq);
    } else if(offset < kIcpr) {
        for_each_irq(offset, value, [](uint32_t irq) { sim::cpu::set_pending(sim::cpu::kIrqBase + irq); });
    } else if(offset < kIcpr + kBankBytes) {
        for_each_irq(offset, value, [](uint32_t irq) { sim::cpu::clear_pending(sim::cpu::kIrqBase + irq); });
    }
}

}  // namespace sim::board
