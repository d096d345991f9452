/*
 * Keeps one process-wide table of address ranges and routes firmware reads and writes to the
 * device that covers the address. sim_bus_read and sim_bus_write step the simulated core, look the
 * address up and hand the device an offset from its base.
 */
#include "bus.h"

#include <cstdio>
#include <map>

#include "sim_cpu.h"

namespace sim::board {

namespace {

struct Mapping {
    uint32_t base;
    uint32_t size;
    Device* device;
    std::string name;
};

// By end address, so that lower_bound finds the block that may hold an address.
std::map<uint32_t, Mapping>& mappings() {
    static auto* table = new std::map<uint32_t, Mapping>;
    return *table;
}

// The first end not below the address is the only candidate, and the base check then rejects gaps.
// A block at 0x1000 of size 0x10 has key 0x100F, so 0x1010 moves on to the next block.
Mapping* lookup(uint32_t address) {
    auto found = mappings().lower_bound(address);
    if(found == mappings().end() || address < found->second.base) return nullptr;
    return &found->second;
}

Mapping& find(uint32_t address) {
    Mapping* found = lookup(address);
    if(found == nullptr) {
        std::fprintf(stderr, "simulated bus: no device at 0x%08x\n", address);
        sim::cpu::AccessFault fault;
        fault.address = address;
        sim::cpu::access_fault(fault);
    }
    // access_fault must not return, since found would be null here.
    return *found;
}

}  // namespace

void map(uint32_t base, uint32_t size, Device* device, std::string name) {
    mappings()[base + size - 1] = Mapping{base, size, device, std::move(name)};
}

void unmap_all() {
    mappings().clear();
}

Device* device_at(uint32_t address) {
    Mapping* found = lookup(address);
    return found ? found->device : nullptr;
}

void reset_devices() {
    for(auto& [end, mapping] : mappings()) mapping.device->reset();
}

}  // namespace sim::board

extern "C" {

uint32_t sim_bus_read(uint32_t address) {
    sim::cpu::step();
    auto& mapping = sim::board::find(address);
    return mapping.device->read(address - mapping.base);
}

void sim_bus_write(uint32_t address, uint32_t value) {
    sim::cpu::step();
    auto& mapping = sim::board::find(address);
    mapping.device->write(address - mapping.base, value);
    // Lets an interrupt that the write made due be taken before the firmware goes on.
    sim::cpu::step();
}

}  // extern "C"
