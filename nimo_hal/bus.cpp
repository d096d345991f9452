/*
 * Switches peripheral clock gates, with bits and registers looked up in the gate table. Enabling a
 * gate that is on, or disabling one that is off, fails a check.
 */
#include "nimo_hal/bus.h"

#include "nimo/core/check.h"
#include "nimo/core/critical.h"
#include "nimo_hal/bus_gates.h"

namespace {

bool gate_is_on(const NimoHalBusRegister& reg, uint32_t mask) {
    return (reg_read(reg.set) & mask) != 0;
}

}  // namespace

extern "C" {

void nimo_hal_bus_enable(NimoHalBus bus) {
    nimo_check(bus < NimoHalBusMAX);
    nimo::CriticalSection critical;
    uint32_t mask = NIMO_HAL_BUS_MASKS[bus];
    if(mask == 0) return;
    NimoHalBusRegister reg = nimo_hal_bus_register(bus);
    nimo_check(!gate_is_on(reg, mask));
    // The plain word is shared by many gates, so writing just the mask would turn the others off.
    if(reg.read_modify_write) {
        reg_set_bits(reg.set, mask);
    } else {
        reg_write(reg.set, mask);
    }
}

void nimo_hal_bus_disable(NimoHalBus bus) {
    nimo_check(bus < NimoHalBusMAX);
    nimo::CriticalSection critical;
    uint32_t mask = NIMO_HAL_BUS_MASKS[bus];
    // Must precede the check below: a zero mask always reads as off.
    if(mask == 0) return;
    NimoHalBusRegister reg = nimo_hal_bus_register(bus);
    nimo_check(gate_is_on(reg, mask));
    if(reg.read_modify_write) {
        reg_clear_bits(reg.clear, mask);
    } else {
        reg_write(reg.clear, mask);
    }
}

}  // extern "C"
