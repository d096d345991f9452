// The simulated chip's bus: every register access of the firmware arrives
// here and goes to the model mapped at its address; where none is, the access
// is a bus error (sim::cpu::access_fault). Accesses are task steps:
// interrupts that fell due are taken before the access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace sim::board {

// A peripheral model's register block. Offsets are from the block's base.
class Device {
public:
    virtual ~Device() = default;
    virtual uint32_t read(uint32_t offset) = 0;
    virtual void write(uint32_t offset, uint32_t value) = 0;
    // `count` accesses of one register in a row, as a DMA burst makes them;
    // a model may take them under one look at its state.
    virtual void read_burst(uint32_t offset, uint32_t* values, size_t count) {
        for(size_t i = 0; i < count; i++) values[i] = read(offset);
    }
    virtual void write_burst(uint32_t offset, const uint32_t* values, size_t count) {
        for(size_t i = 0; i < count; i++) write(offset, values[i]);
    }
    // Back to the state after a chip reset.
    virtual void reset() {}
};

// Maps `device` at [base, base + size). Mappings must not overlap.
void map(uint32_t base, uint32_t size, Device* device, std::string name);
void unmap_all();
// The device mapped at `address`, or none; for a model's own driver calls.
Device* device_at(uint32_t address);
// Resets every mapped device.
void reset_devices();

// Firmware memory at a 32-bit address, as a bus master (the DMA) sees it.
inline uint8_t* memory(uint32_t address) {
    return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address));
}

}  // namespace sim::board
