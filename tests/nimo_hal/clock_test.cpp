/*
 * Checks that the HAL's clock start-up programs the simulated network processor's clock tree, the
 * clock reference registers and SysTick, and that it stops the program when a driver call fails.
 * The fixture resets both the board devices and the network processor state before each test.
 * Bodies run through core_test::run and compare the recorded clock settings, register values and
 * tick times.
 */
#include <gtest/gtest.h>

#include "chip_core.h"
#include "register_access.h"
#include "core_fixture.h"
#include "nimo_hal/chip/clock.h"
#include "nimo_hal/chip/core.h"
#include "nimo_hal/clock.h"
#include "np.h"
#include "sim_cpu.h"

namespace {

class Clock : public ::testing::Test {
protected:
    void SetUp() override {
        core.map();
        sim::board::reset_devices();
        sim::np::reset();
    }
    void TearDown() override { sim::board::unmap_all(); }

    sim::board::ChipCore core;
};

TEST_F(Clock, InitSetsUpTheClockTree) {
    core_test::run([] {
        // Both registers start with a low bit set. The checks below expect that bit next to the
        // new one, 0x1 | 0x10 and 0x2 | 0x40000, so start-up has to merge its bits in.
        sim::board::write_register(CLOCK_REF_REG_46008044, 0x1u);
        sim::board::write_register(CLOCK_REF_REG_24048120, 0x2u);
        nimo_hal_clock_init();

        const sim::np::Clocks& clocks = sim::np::clocks();
        EXPECT_EQ(clocks.m4_source, M4_CLK_SOURCE_SOC_PLL);
        EXPECT_EQ(clocks.soc_pll_hz, 180'000'000u);
        EXPECT_TRUE(clocks.xtal_for_m4);
        EXPECT_EQ(SystemCoreClock, 180'000'000u);
        EXPECT_EQ(clocks.intf_pll_hz, 160'000'000u);
        EXPECT_EQ(clocks.qspi_source, QSPI_CLK_SOURCE_INTF_PLL);
        EXPECT_EQ(clocks.qspi_divider, 0u);
        EXPECT_FALSE(clocks.qspi_swallow);
        EXPECT_TRUE(clocks.qspi_odd_divider);

        EXPECT_EQ(sim::board::read_register(CLOCK_REF_REG_20280024), 0x200000u);
        EXPECT_EQ(sim::board::read_register(CLOCK_REF_REG_46008018), 16u);
        EXPECT_EQ(sim::board::read_register(CLOCK_REF_REG_46008044), 0x1u | (1u << 4));
        EXPECT_EQ(sim::board::read_register(CLOCK_REF_REG_24048120), 0x2u | (1u << 18));

        // SysTick counts from the reload value down through 0, so a period is LOAD + 1 cycles: 180
        // MHz / 1000 = 180,000, minus 1. CTRL 0x7 sets enable, interrupt and processor clock
        // source.
        EXPECT_EQ(sim::board::read_register(SYSTICK_LOAD), 179'999u);
        EXPECT_EQ(sim::board::read_register(SYSTICK_CTRL), 0x7u);
        EXPECT_EQ(sim::cpu::priority(sim::cpu::kSysTick), 15u << 2);
    });
    EXPECT_NE(core_test::log_output().find("[NimoHalClock] "), std::string::npos);
    EXPECT_NE(core_test::log_output().find("Init OK"), std::string::npos);
}

// The kernel's tick already runs at 1 kHz; programming the same period again
// must not shift it.
TEST_F(Clock, InitKeepsThePhaseOfTheRunningTick) {
    core_test::run([] {
        uint64_t epoch = sim::cpu::tick_time_ns(0);
        // 2,345,678 ns is no whole number of milliseconds, so a tick restarted at this point would
        // get another phase and show up as a changed epoch.
        sim::cpu::advance_ns(2'345'678);
        nimo_hal_clock_init();
        EXPECT_EQ(sim::cpu::tick_time_ns(0), epoch);
        EXPECT_EQ(sim::cpu::tick_time_ns(1) - epoch, 1'000'000u);
    });
}

TEST_F(Clock, SysTickWithAnotherPeriodRestartsTheTick) {
    core_test::run([] {
        sim::cpu::advance_ns(500'000);
        // 360,000 cycles at 180 MHz take 2 ms, twice the usual period.
        sim::board::write_register(SYSTICK_LOAD, 2 * 180'000 - 1);
        sim::board::write_register(SYSTICK_CTRL, 0x7u);
        EXPECT_EQ(sim::cpu::tick_time_ns(1) - sim::cpu::tick_time_ns(0), 2'000'000u);
        // Puts the 1 ms period back before the run ends.
        sim::board::write_register(SYSTICK_LOAD, 180'000 - 1);
    });
}

TEST_F(Clock, FailingDriverCallIsFatal) {
    for(const char* call : {"RSI_CLK_M4ClkSource", "RSI_CLK_SetSocPllFreq", "RSI_CLK_SetIntfPllFreq",
                            "RSI_CLK_QspiClkSource"}) {
        SCOPED_TRACE(call);
        auto result = core_test::run_crashing([call] {
            // The failure is armed inside the crashing body, just before start-up, so each run has
            // one named call fail.
            sim::np::fail_next(call, SL_STATUS_FAIL);
            nimo_hal_clock_init();
        });
        EXPECT_EQ(result.exit_code, 3);
        EXPECT_NE(result.output.find("nimo_check failed"), std::string::npos) << result.output;
        // Start-up must stop at the failed call and not go on to report success.
        EXPECT_EQ(result.output.find("Init OK"), std::string::npos) << result.output;
    }
}

}  // namespace
