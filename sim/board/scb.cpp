#include "core_peripherals.h"
#include "sim_cpu.h"

namespace sim::board {

namespace {

// Offsets from the SCB's base at 0xE000ED00.
constexpr uint32_t kIcsr = 0x04;
constexpr uint32_t kShpr1 = 0x18;
constexpr uint32_t kShpr3 = 0x20;
constexpr uint32_t kShcsr = 0x24;
constexpr uint32_t kCfsr = 0x28;
constexpr uint32_t kHfsr = 0x2C;
constexpr uint32_t kMmfar = 0x34;
constexpr uint32_t kBfar = 0x38;

constexpr uint32_t kVectActive = 0x1FF;
constexpr uint32_t kPendStClr = 1u << 25;
constexpr uint32_t kPendStSet = 1u << 26;
constexpr uint32_t kPendSvClr = 1u << 27;
constexpr uint32_t kPendSvSet = 1u << 28;
constexpr uint32_t kHfsrForced = 1u << 30;

constexpr unsigned kHardFault = 3;
constexpr unsigned kMemManage = 4;
constexpr unsigned kBusFault = 5;
constexpr unsigned kUsageFault = 6;
// SHCSR enable bit of MemManage; BusFault and UsageFault follow it.
constexpr unsigned kMemFaultEnableBit = 16;
constexpr uint32_t kShcsrEnables = 7u << kMemFaultEnableBit;

// The system exception whose priority byte is `index` bytes into SHPR1.
constexpr unsigned kFirstSystemPriority = kMemManage;

uint32_t read_icsr() {
    uint32_t value = sim::cpu::ipsr() & kVectActive;
    if(sim::cpu::is_pending(sim::cpu::kPendSV)) value |= kPendSvSet;
    if(sim::cpu::is_pending(sim::cpu::kSysTick)) value |= kPendStSet;
    return value;
}

void write_icsr(uint32_t value) {
    if(value & kPendSvSet) sim::cpu::set_pending(sim::cpu::kPendSV);
    if(value & kPendSvClr) sim::cpu::clear_pending(sim::cpu::kPendSV);
    if(value & kPendStSet) sim::cpu::set_pending(sim::cpu::kSysTick);
    if(value & kPendStClr) sim::cpu::clear_pending(sim::cpu::kSysTick);
}

uint32_t read_priorities(uint32_t offset) {
    uint32_t word = 0;
    for(uint32_t i = 0; i < 4; i++) {
        word |= uint32_t{sim::cpu::priority(kFirstSystemPriority + (offset - kShpr1) + i)} << (8 * i);
    }
    return word;
}

void write_priorities(uint32_t offset, uint32_t value) {
    for(uint32_t i = 0; i < 4; i++) {
        sim::cpu::set_priority(kFirstSystemPriority + (offset - kShpr1) + i, static_cast<uint8_t>(value >> (8 * i)));
    }
}

}  // namespace

uint32_t& SystemControlBlock::word(uint32_t offset) {
    return words_.at(offset / 4);
}

uint32_t SystemControlBlock::read(uint32_t offset) {
    if(offset == kIcsr) return read_icsr();
    if(offset >= kShpr1 && offset <= kShpr3) return read_priorities(offset);
    return word(offset);
}

void SystemControlBlock::write(uint32_t offset, uint32_t value) {
    if(offset == kIcsr) {
        write_icsr(value);
    } else if(offset >= kShpr1 && offset <= kShpr3) {
        write_priorities(offset, value);
    } else if(offset == kCfsr || offset == kHfsr) {
        word(offset) &= ~value;  // write one to clear
    } else if(offset == kShcsr) {
        word(offset) = value & kShcsrEnables;
    } else {
        word(offset) = value;
    }
}

void SystemControlBlock::reset() {
    words_.fill(0);
}

void SystemControlBlock::raise_fault(unsigned exception, uint32_t cfsr, uint32_t address) {
    word(kCfsr) |= cfsr;
    if(exception == kMemManage) word(kMmfar) = address;
    if(exception == kBusFault) word(kBfar) = address;
    bool configurable = exception >= kMemManage && exception <= kUsageFault;
    if(configurable && !(word(kShcsr) & (1u << (kMemFaultEnableBit + exception - kMemManage)))) {
        word(kHfsr) |= kHfsrForced;
        exception = kHardFault;
    }
    sim::cpu::set_pending(exception);
}

}  // namespace sim::board
