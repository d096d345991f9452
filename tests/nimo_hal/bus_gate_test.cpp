/*
 * Checks that switching a bus clock gate changes that gate's bit in the simulated registers and
 * leaves the other gate registers alone. The fixture maps a simulated chip core and resets its
 * devices before each test, and the bodies then run through core_test::run, drive the HAL and read
 * the registers back. Calls that must stop the program go through run_crashing instead, which
 * hands back an exit code and the output.
 */
#include <gtest/gtest.h>

#include "chip_core.h"
#include "register_access.h"
#include "clock_gates.h"
#include "core_fixture.h"
#include "nimo_hal/bus.h"
#include "nimo_hal/chip/clock.h"

namespace {

class BusGate : public ::testing::Test {
protected:
    void SetUp() override {
        core.map();
        sim::board::reset_devices();
    }
    void TearDown() override { sim::board::unmap_all(); }

    sim::board::ChipCore core;
};

struct GateCase {
    NimoHalBus bus;
    RegAddress reg;
    uint32_t bit;
};

// The expected bits are written out as literals, so a wrong mask in the HAL is not repeated on
// this side of the comparison.
const GateCase kGates[] = {
    {NimoHalBusUSART1_PCLK, M4_CLK_ENABLE_SET_REG1, 1u << 0},
    {NimoHalBusEGPIO_CLK, M4_CLK_ENABLE_SET_REG1, 1u << 20},
    {NimoHalBusHWRNG_PCLK, M4_CLK_ENABLE_SET_REG1, 1u << 22},
    {NimoHalBusULPSS_CLK, M4_CLK_ENABLE_SET_REG1, 1u << 27},
    {NimoHalBusUDMA_HCLK, M4_CLK_ENABLE_SET_REG2, 1u << 0},
    {NimoHalBusFLASH_CTRL_HCLK, M4_CLK_ENABLE_SET_REG2, 1u << 20},
    {NimoHalBusTIMESTAMP_CLK, M4_CLK_ENABLE_SET_REG2, 1u << 26},
    {NimoHalBusSSI2_PCLK, M4_CLK_ENABLE_SET_REG3, 1u << 0},
    {NimoHalBusAUX_PCLK, M4_CLK_ENABLE_SET_REG3, 1u << 22},
    {NimoHalBusUlpSSI_CLK, ULP_CLK_ENABLE_REG, 1u << 0},
    {NimoHalBusUlpEGPIO_CLK_EN, ULP_CLK_ENABLE_REG, 1u << 5},
    {NimoHalBusUlpPCM, ULP_CLK_ENABLE_REG, 1u << 27},
};

const RegAddress kGateRegisters[] = {M4_CLK_ENABLE_SET_REG1, M4_CLK_ENABLE_SET_REG2, M4_CLK_ENABLE_SET_REG3,
                                     ULP_CLK_ENABLE_REG};

// Every gate register except `reg` reads `others`.
void expect_others(RegAddress reg, uint32_t others) {
    for(RegAddress each : kGateRegisters) {
        // A `reg` that matches no entry skips nothing, so passing 0 checks all four registers.
        if(each == reg) continue;
        EXPECT_EQ(sim::board::read_register(each), others) << std::hex << each;
    }
}

TEST_F(BusGate, EnableAndDisableSwitchOnlyTheirGate) {
    core_test::run([] {
        // The cases share one run, so each must leave its gate off again: a bit left over would
        // break the zero checks of the next case.
        for(const GateCase& gate : kGates) {
            SCOPED_TRACE(gate.bus);
            nimo_hal_bus_enable(gate.bus);
            EXPECT_EQ(sim::board::read_register(gate.reg), gate.bit);
            expect_others(gate.reg, 0);
            nimo_hal_bus_disable(gate.bus);
            EXPECT_EQ(sim::board::read_register(gate.reg), 0u);
        }
    });
}

TEST_F(BusGate, GatesOfOnePairAddUp) {
    core_test::run([] {
        nimo_hal_bus_enable(NimoHalBusUSART1_PCLK);
        nimo_hal_bus_enable(NimoHalBusUSART1_SCLK);
        // The two gates are bits 0 and 1: 0x1 | 0x2 = 0x3. Switching PCLK off must clear bit 0
        // alone, which leaves 0x2.
        EXPECT_EQ(sim::board::read_register(M4_CLK_ENABLE_SET_REG1), 0x3u);
        nimo_hal_bus_disable(NimoHalBusUSART1_PCLK);
        EXPECT_EQ(sim::board::read_register(M4_CLK_ENABLE_SET_REG1), 0x2u);
    });
}

TEST_F(BusGate, UlpGatesKeepTheRestOfTheirRegister) {
    core_test::run([] {
        // Bit 31 is set beforehand and belongs to neither call below. Enabling must give
        // 0x80000008 and disabling must return to 0x80000000, so a plain overwrite of the register
        // would fail here.
        sim::board::write_register(ULP_CLK_ENABLE_REG, 0x80000000u);
        nimo_hal_bus_enable(NimoHalBusUlpPCLK_UART);
        EXPECT_EQ(sim::board::read_register(ULP_CLK_ENABLE_REG), 0x80000000u | (1u << 3));
        nimo_hal_bus_disable(NimoHalBusUlpPCLK_UART);
        EXPECT_EQ(sim::board::read_register(ULP_CLK_ENABLE_REG), 0x80000000u);
    });
}

TEST_F(BusGate, GatesWithoutMaskDoNothing) {
    core_test::run([] {
        for(NimoHalBus bus : {NimoHalBusM4_CORE_CLK, NimoHalBusROM_CLK, NimoHalBusSRAM_BANK2_CLK, NimoHalBusUlpMEM_CLK}) {
            nimo_hal_bus_enable(bus);
            // A repeated enable is fatal for a gate that has a mask, as kMisuse expects. Here it
            // must pass, and no gate register may change.
            nimo_hal_bus_enable(bus);
            nimo_hal_bus_disable(bus);
            expect_others(0, 0);
        }
    });
}

struct MisuseCase {
    const char* name;
    void (*body)();
};

const MisuseCase kMisuse[] = {
    {"enable twice",
     [] {
         nimo_hal_bus_enable(NimoHalBusUDMA_HCLK);
         nimo_hal_bus_enable(NimoHalBusUDMA_HCLK);
     }},
    {"enable twice ULP",
     [] {
         nimo_hal_bus_enable(NimoHalBusUlpEGPIO_CLK_EN);
         nimo_hal_bus_enable(NimoHalBusUlpEGPIO_CLK_EN);
     }},
    {"disable when off", [] { nimo_hal_bus_disable(NimoHalBusHWRNG_PCLK); }},
    {"disable when off ULP", [] { nimo_hal_bus_disable(NimoHalBusUlpPCM); }},
    {"enable past the last gate", [] { nimo_hal_bus_enable(NimoHalBusMAX); }},
    {"disable past the last gate", [] { nimo_hal_bus_disable(static_cast<NimoHalBus>(200)); }},
};

TEST_F(BusGate, MisuseIsFatal) {
    for(const MisuseCase& misuse : kMisuse) {
        SCOPED_TRACE(misuse.name);
        // Each case gets a crashing run of its own, so one fatal check does not keep the later
        // cases from running.
        auto result = core_test::run_crashing([&misuse] { misuse.body(); });
        EXPECT_EQ(result.exit_code, 3);
        EXPECT_NE(result.output.find("[TestMain] nimo_check failed"), std::string::npos) << result.output;
    }
}

}  // namespace
