// Registers of the hardware random generator.
#pragma once

#include <stdint.h>

#include "nimo_hal/reg.h"

constexpr RegAddress HWRNG_CTRL = 0x45090000u;
constexpr RegAddress HWRNG_DATA = 0x45090004u;  // one fresh word per read while running
constexpr uint32_t HWRNG_CTRL_ENABLE = 1u << 0;
