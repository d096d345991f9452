/*
 * Checks the microsecond delay and timeout timers that the HAL builds on the Cortex-M cycle
 * counter. nimo_hal_cortex_init must come first, since the counter stands still until then. The
 * tests move simulated time forward by hand, or place the counter near its 32-bit end, and compare
 * elapsed cycles or nanoseconds with the requested time. Timeouts too long for the counter must be
 * fatal.
 */
#include <gtest/gtest.h>

#include <csignal>

#include "chip_core.h"
#include "register_access.h"
#include "core_fixture.h"
#include "nimo_hal/chip/core.h"
#include "nimo_hal/cortex.h"
#include "np.h"
#include "sim_cpu.h"

namespace {

// Cycles in one microsecond at a 180 MHz core clock.
constexpr uint32_t kCyclesPerUs = 180;

class CortexTimer : public ::testing::Test {
protected:
    void SetUp() override {
        core.map();
        sim::board::reset_devices();
        sim::np::reset();
    }
    void TearDown() override { sim::board::unmap_all(); }

    sim::board::ChipCore core;
};

TEST_F(CortexTimer, CounterStandsStillUntilStarted) {
    core_test::run([] {
        uint32_t first = nimo_hal_cortex_cycle_count();
        sim::cpu::advance_ns(1'000'000);
        EXPECT_EQ(nimo_hal_cortex_cycle_count(), first);

        nimo_hal_cortex_init();
        EXPECT_NE(sim::board::read_register(DEBUG_DEMCR) & DEBUG_DEMCR_TRCENA, 0u);
        EXPECT_NE(sim::board::read_register(DWT_CTRL) & DWT_CTRL_CYCCNTENA, 0u);
        uint32_t started = nimo_hal_cortex_cycle_count();
        EXPECT_LT(started, 10 * kCyclesPerUs);  // from 0, a few reads ago
        sim::cpu::advance_ns(1'000'000);
        // Unsigned subtraction gives the elapsed cycles. 1 ms is 180,000 cycles, and the check is
        // a lower bound because the reads take time too.
        EXPECT_GE(nimo_hal_cortex_cycle_count() - started, 1000 * kCyclesPerUs);
    });
}

// On the chip a delay on a counter nobody started never ends; the simulated
// board stops such a run instead of hanging.
TEST_F(CortexTimer, DelayOnAStoppedCounterEndsTheRun) {
    auto result = core_test::run_crashing([] { nimo_hal_cortex_delay_us(10); });
    EXPECT_EQ(result.exit_code, 128 + SIGABRT);
}

TEST_F(CortexTimer, DelaySpinsForItsTime) {
    core_test::run([] {
        nimo_hal_cortex_init();
        for(uint32_t us : {1u, 10u, 1000u, 250'000u}) {
            uint64_t before = sim::cpu::now_ns();
            nimo_hal_cortex_delay_us(us);
            uint64_t spent = sim::cpu::now_ns() - before;
            EXPECT_GE(spent, us * 1000ull) << us;
            // The delay may run up to 3 µs over, for the calls and the last poll, but must not end
            // early.
            EXPECT_LE(spent, us * 1000ull + 3000) << us;
        }
    });
}

TEST_F(CortexTimer, ExpiryIsRightAcrossTheCounterWrap) {
    core_test::run([] {
        nimo_hal_cortex_init();
        // Puts the counter 900 cycles, or 5 µs, before its wrap, while the 10 µs timer below needs
        // 1800.
        sim::board::write_register(DWT_CYCCNT, 0xFFFFFFFFu - 5 * kCyclesPerUs);
        NimoHalCortexTimer timer = nimo_hal_cortex_timer_get(10);
        EXPECT_EQ(timer.value, 10 * kCyclesPerUs);
        EXPECT_GT(timer.start, 0xFFFFFFFFu - 5 * kCyclesPerUs);
        EXPECT_FALSE(nimo_hal_cortex_timer_is_expired(timer));
        // Past the wrap, the counter is small but the timer has not run out.
        sim::cpu::advance_ns(6'000);
        EXPECT_LT(nimo_hal_cortex_cycle_count(), timer.start);
        EXPECT_FALSE(nimo_hal_cortex_timer_is_expired(timer));
        sim::cpu::advance_ns(3'000);
        EXPECT_TRUE(nimo_hal_cortex_timer_is_expired(timer));
    });
}

TEST_F(CortexTimer, ZeroTimeoutHasExpired) {
    core_test::run([] {
        nimo_hal_cortex_init();
        EXPECT_TRUE(nimo_hal_cortex_timer_is_expired(nimo_hal_cortex_timer_get(0)));
    });
}

TEST_F(CortexTimer, LongestTimeoutIsWhatTheCounterSpans) {
    core_test::run([] {
        nimo_hal_cortex_init();
        // UINT32_MAX / 180 is 23,860,929 µs, or 4,294,967,220 cycles. One microsecond more would
        // be 4,294,967,400, which no longer fits in 32 bits.
        NimoHalCortexTimer timer = nimo_hal_cortex_timer_get(UINT32_MAX / kCyclesPerUs);
        EXPECT_EQ(timer.value, UINT32_MAX / kCyclesPerUs * kCyclesPerUs);
    });
    // The unary plus turns both lambdas into plain function pointers of one type, which the braced
    // list needs to deduce its element type.
    for(auto body : {+[] { nimo_hal_cortex_timer_get(UINT32_MAX / kCyclesPerUs + 1); },
                     +[] { nimo_hal_cortex_delay_us(UINT32_MAX); }}) {
        auto result = core_test::run_crashing([body] {
            // With the counter running, a missing range check cannot pass for the stopped-counter
            // abort, which has a different exit code.
            nimo_hal_cortex_init();
            body();
        });
        EXPECT_EQ(result.exit_code, 3);
        EXPECT_NE(result.output.find("nimo_check failed"), std::string::npos) << result.output;
    }
}

}  // namespace
