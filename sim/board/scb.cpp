/*
 * Models the system control block: registers for pending exceptions and priorities are views of
 * the simulated processor's own state, while the rest are stored in words_. The constructor
 * installs a fault route, so a refused memory access reaches refused_access(), which classifies it
 * and lets record_fault() fill the status registers and choose the exception to take.
 * raise_fault() uses the same recording but leaves the exception pending.
 */
#include "core_peripherals.h"
#include "sim_cpu.h"

namespace sim::board {

namespace {

constexpr uint32_t kIcsr = SCB_ICSR - SystemControlBlock::kBase;
constexpr uint32_t kShpr1 = SCB_SHPR1 - SystemControlBlock::kBase;
constexpr uint32_t kShpr3 = SCB_SHPR3 - SystemControlBlock::kBase;
constexpr uint32_t kShcsr = SCB_SHCSR - SystemControlBlock::kBase;
constexpr uint32_t kCfsr = SCB_CFSR - SystemControlBlock::kBase;
constexpr uint32_t kHfsr = SCB_HFSR - SystemControlBlock::kBase;
constexpr uint32_t kMmfar = SCB_MMFAR - SystemControlBlock::kBase;
constexpr uint32_t kBfar = SCB_BFAR - SystemControlBlock::kBase;

constexpr uint32_t kVectActive = SCB_ICSR_VECTACTIVE;
constexpr uint32_t kPendStClr = SCB_ICSR_PENDSTCLR;
constexpr uint32_t kPendStSet = SCB_ICSR_PENDSTSET;
constexpr uint32_t kPendSvClr = SCB_ICSR_PENDSVCLR;
constexpr uint32_t kPendSvSet = SCB_ICSR_PENDSVSET;
constexpr uint32_t kHfsrForced = SCB_HFSR_FORCED;

constexpr unsigned kHardFault = EXCEPTION_HARD_FAULT;
constexpr unsigned kMemManage = EXCEPTION_MEM_MANAGE;
constexpr unsigned kBusFault = EXCEPTION_BUS_FAULT;
constexpr unsigned kUsageFault = EXCEPTION_USAGE_FAULT;
constexpr uint64_t kNullRegionEnd = 0x100000;
// SHCSR enable bit of MemManage; BusFault and UsageFault follow it.
constexpr unsigned kMemFaultEnableBit = 16;
static_assert(SCB_SHCSR_MEMFAULTENA == 1u << kMemFaultEnableBit);
constexpr uint32_t kShcsrEnables = SCB_SHCSR_MEMFAULTENA | SCB_SHCSR_BUSFAULTENA | SCB_SHCSR_USGFAULTENA;

// The system exception whose priority byte is `index` bytes into SHPR1.
constexpr unsigned kFirstSystemPriority = kMemManage;

uint32_t read_icsr() {
    uint32_t value = sim::cpu::ipsr() & kVectActive;
    if(sim::cpu::is_pending(sim::cpu::kPendSV)) value |= kPendSvSet;
    if(sim::cpu::is_pending(sim::cpu::kSysTick)) value |= kPendStSet;
    return value;
}

// Zero bits change nothing. If a write carries both the set and the clear bit of one exception,
// the clear comes second and wins.
void write_icsr(uint32_t value) {
    if(value & kPendSvSet) sim::cpu::set_pending(sim::cpu::kPendSV);
    if(value & kPendSvClr) sim::cpu::clear_pending(sim::cpu::kPendSV);
    if(value & kPendStSet) sim::cpu::set_pending(sim::cpu::kSysTick);
    if(value & kPendStClr) sim::cpu::clear_pending(sim::cpu::kSysTick);
}

// Each byte belongs to one exception, counted from MemManage (4) at SHPR1. At SHPR3, 8 bytes on,
// the word covers exceptions 12 to 15, with PendSV in bits 16-23 and SysTick in bits 24-31.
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
    // The range takes in SHPR2, which lies between the two.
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
        // Bits other than the three enables are dropped and read back as zero.
        word(offset) = value & kShcsrEnables;
    } else {
        word(offset) = value;
    }
}

void SystemControlBlock::reset() {
    // Pending states and priorities are held by the processor model, so this does not touch them.
    words_.fill(0);
}

SystemControlBlock::SystemControlBlock() {
    sim::cpu::set_fault_route([this](const sim::cpu::AccessFault& fault) { return refused_access(fault); });
}

SystemControlBlock::~SystemControlBlock() {
    // The route captures this object and must not outlive it.
    sim::cpu::set_fault_route(nullptr);
}

// Records the cause before deciding on escalation, so a HardFault handler can still read it. CFSR
// bits add up until cleared by a write, whereas the address registers keep the latest fault's
// address.
unsigned SystemControlBlock::record_fault(unsigned exception, uint32_t cfsr, uint32_t address, bool at_once) {
    word(kCfsr) |= cfsr;
    if(exception == kMemManage) word(kMmfar) = address;
    if(exception == kBusFault) word(kBfar) = address;
    if(exception < kMemManage || exception > kUsageFault) return exception;
    // The enable bits follow the exception numbers: BusFault (5) tests bit 16 + 5 - 4 = 17,
    // UsageFault (6) bit 18.
    bool enabled = (word(kShcsr) & (1u << (kMemFaultEnableBit + exception - kMemManage))) != 0;
    // A disabled fault becomes a HardFault. So does one that must be taken at once but cannot be;
    // with at_once false it may wait as pending.
    if(!enabled || (at_once && !sim::cpu::can_take(exception))) {
        word(kHfsr) |= kHfsrForced;
        return kHardFault;
    }
    return exception;
}

void SystemControlBlock::raise_fault(unsigned exception, uint32_t cfsr, uint32_t address) {
    sim::cpu::set_pending(record_fault(exception, cfsr, address, false));
}

// Only a null pointer plus an offset leads into the lowest megabyte, which the
// chip's memory protection guards, as memory that is there but may not be
// reached (a task stack's guard page): both are MemManage faults. Where
// nothing answers at all, the bus refuses the access.
unsigned SystemControlBlock::refused_access(const sim::cpu::AccessFault& fault) {
    // Compared before the address is narrowed to 32 bits, since a high address could otherwise be
    // cut down to one that looks like a null pointer plus an offset.
    bool guarded = fault.protection || fault.address < kNullRegionEnd;
    uint32_t address = static_cast<uint32_t>(fault.address);
    if(fault.instruction) {
        // Instruction faults set no address-valid flag, so the address register is given 0 and
        // carries no meaning.
        return guarded ? record_fault(kMemManage, SCB_CFSR_IACCVIOL, 0, true)
                       : record_fault(kBusFault, SCB_CFSR_IBUSERR, 0, true);
    }
    return guarded ? record_fault(kMemManage, SCB_CFSR_DACCVIOL | SCB_CFSR_MMARVALID, address, true)
                   : record_fault(kBusFault, SCB_CFSR_PRECISERR | SCB_CFSR_BFARVALID, address, true);
}

}  // namespace sim::board
