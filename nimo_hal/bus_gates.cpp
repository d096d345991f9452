#include "nimo_hal/bus_gates.h"

#include "nimo_hal/chip/clock.h"

namespace {

struct Bank {
    NimoHalBus first;
    NimoHalBusRegister reg;
};

// In order of their first gate.
constexpr Bank kBanks[] = {
    {NimoHalBusUSART1_PCLK, {M4_CLK_ENABLE_SET_REG1, M4_CLK_ENABLE_CLR_REG1, false}},
    {NimoHalBusUDMA_HCLK, {M4_CLK_ENABLE_SET_REG2, M4_CLK_ENABLE_CLR_REG2, false}},
    {NimoHalBusSSI2_PCLK, {M4_CLK_ENABLE_SET_REG3, M4_CLK_ENABLE_CLR_REG3, false}},
    {NimoHalBusUlpSSI_CLK, {ULP_CLK_ENABLE_REG, ULP_CLK_ENABLE_REG, true}},
};

constexpr uint32_t bit(uint32_t n) {
    return 1u << n;
}

// Clocks of the core, its memories and the ULP memories run whenever the chip does.
constexpr uint32_t kAlwaysOn = 0;

}  // namespace

// Sized by its initialisers, so that a missing gate conflicts with the declaration.
const uint32_t NIMO_HAL_BUS_MASKS[] = {
    // first register pair
    bit(0), bit(1), bit(2), bit(3), bit(4), bit(5), bit(6), bit(7), bit(8), bit(9),
    bit(10), bit(11), bit(12), bit(13), bit(14), bit(15), bit(16), bit(17), bit(18), bit(19),
    bit(20), bit(21), bit(22), bit(23), bit(24), bit(25), bit(26), bit(27),
    kAlwaysOn,  // M4_CORE_CLK
    // second register pair
    bit(0), bit(1), bit(2), bit(3), bit(4), bit(5), bit(6), bit(7), bit(8), bit(9),
    bit(10), bit(11), bit(12), bit(13), bit(14), bit(15), bit(16), bit(17), bit(18),
    kAlwaysOn,  // ROM_CLK
    bit(20),
    kAlwaysOn,  // SRAM_HCLK
    kAlwaysOn,  // M4SS_AHB_HCLK
    kAlwaysOn,  // M4SS_APB_PCLK
    bit(24), bit(25), bit(26),
    // third register pair
    bit(0), bit(1), bit(2), bit(3), bit(4), bit(5), bit(6), bit(7), bit(8), bit(9),
    bit(10), bit(11), bit(12), bit(13), bit(14),
    kAlwaysOn, kAlwaysOn, kAlwaysOn, kAlwaysOn,  // SRAM_BANK0_CLK to SRAM_BANK3_CLK
    bit(19), bit(20), bit(21), bit(22),
    // ULP clock register
    bit(0), bit(1), bit(2), bit(3), bit(4), bit(5), bit(6), bit(7), bit(8), bit(9),
    bit(10), bit(11), bit(12), bit(13), bit(14), bit(15), bit(16), bit(17), bit(18),
    kAlwaysOn,  // UlpMEM_CLK
    kAlwaysOn,  // UlpSRAM_CLK
    bit(21),
    kAlwaysOn,  // UlpRC_CLK
    bit(23), bit(24), bit(25), bit(26), bit(27),
};

NimoHalBusRegister nimo_hal_bus_register(NimoHalBus bus) {
    const Bank* found = &kBanks[0];
    for(const Bank& bank : kBanks) {
        if(bus >= bank.first) found = &bank;
    }
    return found->reg;
}
