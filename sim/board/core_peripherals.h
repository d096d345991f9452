// The Cortex-M4 core peripherals of the simulated chip, as register blocks
// over the simulated core (sim_cpu.h): SysTick, the NVIC, the system control
// block with its fault status, the debug block and the DWT cycle counter.
#pragma once

#include <array>
#include <cstdint>

#include "bus.h"
#include "nimo_hal/chip/core.h"
#include "sim_cpu.h"

namespace sim::board {

// SysTick programs the core's tick. Programming that leaves the period as it
// is keeps the tick's phase, so the kernel's tick stays where it was.
class SysTickTimer : public Device {
public:
    static constexpr uint32_t kBase = SYSTICK_CTRL;
    static constexpr uint32_t kSize = 0x10;
    uint32_t read(uint32_t offset) override;
    void write(uint32_t offset, uint32_t value) override;
    void reset() override;

private:
    void apply();
    uint64_t period_ns() const;
    uint32_t ctrl_ = 0;
    uint32_t load_ = 0;
    uint32_t val_ = 0;
};

// Enables, pending states and priorities of the chip interrupts.
class Nvic : public Device {
public:
    static constexpr uint32_t kBase = NVIC_ISER;
    static constexpr uint32_t kSize = 0x400;
    uint32_t read(uint32_t offset) override;
    void write(uint32_t offset, uint32_t value) override;
};

// Interrupt control, system-handler priorities and enables, fault status.
// Its model takes the core's refused accesses (sim::cpu::access_fault) while it lives.
class SystemControlBlock : public Device {
public:
    static constexpr uint32_t kBase = SCB_ICSR - 0x4;  // CPUID comes first
    static constexpr uint32_t kSize = 0x90;
    SystemControlBlock();
    ~SystemControlBlock() override;
    SystemControlBlock(const SystemControlBlock&) = delete;
    SystemControlBlock& operator=(const SystemControlBlock&) = delete;
    uint32_t read(uint32_t offset) override;
    void write(uint32_t offset, uint32_t value) override;
    void reset() override;

    // A fault as the core reports it: status bits into CFSR, the address into
    // MMFAR or BFAR, and the exception pending. A MemManage, BusFault or
    // UsageFault whose handler is not enabled escalates to HardFault.
    void raise_fault(unsigned exception, uint32_t cfsr, uint32_t address);

private:
    // Records a fault's status; returns the exception it comes to, once
    // escalated. `at_once`: it must be taken now or escalate.
    unsigned record_fault(unsigned exception, uint32_t cfsr, uint32_t address, bool at_once);
    // The status and exception of an access the memory system refused.
    unsigned refused_access(const sim::cpu::AccessFault& fault);
    uint32_t& word(uint32_t offset);
    std::array<uint32_t, kSize / 4> words_{};
};

class Dwt;

// DHCSR and DEMCR. No debugger is ever attached.
class CoreDebug : public Device {
public:
    static constexpr uint32_t kBase = DEBUG_DHCSR;
    static constexpr uint32_t kSize = 0x10;
    explicit CoreDebug(Dwt& dwt) : dwt_(dwt) {}
    uint32_t read(uint32_t offset) override;
    void write(uint32_t offset, uint32_t value) override;
    void reset() override;
    bool trace_enabled() const;

private:
    Dwt& dwt_;
    uint32_t demcr_ = 0;
};

// The cycle counter counts the core's cycles while both the trace enable
// (DEMCR) and its own enable are set, and stands still otherwise.
class Dwt : public Device {
public:
    static constexpr uint32_t kBase = DWT_CTRL;
    static constexpr uint32_t kSize = 0x1000;
    void attach(const CoreDebug& debug) { debug_ = &debug; }
    uint32_t read(uint32_t offset) override;
    void write(uint32_t offset, uint32_t value) override;
    void reset() override;
    // Re-evaluates whether the counter runs, after DEMCR changed.
    void update();

private:
    bool should_count() const;
    uint32_t read_counter();
    void set_counter(uint32_t value);
    const CoreDebug* debug_ = nullptr;
    uint32_t ctrl_ = 0;
    bool counting_ = false;
    uint32_t base_ = 0;     // raw cycle count at which the counter read 0, while counting
    uint32_t frozen_ = 0;   // the counter's value while it stands still
    uint64_t idle_reads_ = 0;  // reads of the stopped counter at the time below
    uint64_t idle_since_ns_ = 0;
};

}  // namespace sim::board
