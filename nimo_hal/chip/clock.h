// Registers of the clock blocks: the peripheral bus-clock gates and the words
// that the reference clock set-up writes.
#pragma once

#include <stdint.h>

#include "nimo_hal/reg.h"

// M4 clock block: three gate-register pairs. Writing ones to a SET register
// turns those gates on, to its CLR register turns them off; both read back the
// gates that are on.
constexpr RegAddress M4_CLK_ENABLE_SET_REG1 = 0x46000000u;  // gates 0 to 28
constexpr RegAddress M4_CLK_ENABLE_CLR_REG1 = 0x46000004u;
constexpr RegAddress M4_CLK_ENABLE_SET_REG2 = 0x46000008u;  // gates 29 to 55
constexpr RegAddress M4_CLK_ENABLE_CLR_REG2 = 0x4600000Cu;
constexpr RegAddress M4_CLK_ENABLE_SET_REG3 = 0x46000010u;  // gates 56 to 78
constexpr RegAddress M4_CLK_ENABLE_CLR_REG3 = 0x46000014u;

// ULP subsystem clock register: one plain read-write word, gates 79 to 106.
constexpr RegAddress ULP_CLK_ENABLE_REG = 0x24041400u;

// The chip's reference settings, written as they are at start-up.
constexpr RegAddress CLOCK_REF_REG_20280024 = 0x20280024u;
constexpr uint32_t CLOCK_REF_REG_20280024_VALUE = 0x200000u;
constexpr RegAddress CLOCK_REF_REG_46008018 = 0x46008018u;
constexpr uint32_t CLOCK_REF_REG_46008018_VALUE = 16u;
constexpr RegAddress CLOCK_REF_REG_46008044 = 0x46008044u;
constexpr uint32_t CLOCK_REF_REG_46008044_BIT = 1u << 4;
constexpr RegAddress CLOCK_REF_REG_24048120 = 0x24048120u;
constexpr uint32_t CLOCK_REF_REG_24048120_BIT = 1u << 18;

// Frequencies of the clock tree.
constexpr uint32_t CLOCK_XTAL_HZ = 40'000'000u;
constexpr uint32_t CLOCK_SOC_PLL_HZ = 180'000'000u;
constexpr uint32_t CLOCK_INTF_PLL_HZ = 160'000'000u;
