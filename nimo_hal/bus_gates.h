// The gate table behind nimo_hal_bus_enable/disable.
#pragma once

#include <stdint.h>

#include "nimo_hal/bus.h"
#include "nimo_hal/reg.h"

// Bit of each gate in its register; 0 for gates that are never switched.
extern const uint32_t NIMO_HAL_BUS_MASKS[NimoHalBusMAX];

struct NimoHalBusRegister {
    RegAddress set;
    RegAddress clear;
    bool read_modify_write;  // one plain word instead of a set/clear pair
};

NimoHalBusRegister nimo_hal_bus_register(NimoHalBus bus);
