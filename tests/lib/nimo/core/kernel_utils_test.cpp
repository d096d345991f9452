// Kernel utilities: delays, scheduler lock, interrupt context and critical sections.
#include <gtest/gtest.h>

#include "core_fixture.h"
#include "nimo/core/critical.h"
#include "nimo/core/kernel.h"
#include "chip_core.h"
#include "nimo_hal/cortex.h"
#include "sim_cpu.h"

TEST(Kernel, DelayMsAddsOneTickExceptAtTheExtremes) {
    struct Case {
        uint32_t ms;
        uint32_t ticks;
    };
    // 4,294,968 ms: more microseconds than 32 bits hold.
    for(Case c : {Case{0, 0}, Case{1, 2}, Case{5, 6}, Case{1000, 1001}, Case{4'294'968, 4'294'969}}) {
        uint32_t elapsed = 0;
        core_test::run([&] {
            uint32_t start = nimo_get_tick();
            // A delay can start partway through a tick, so 5 ms is given 6 ticks to last at least
            // its full length; a delay of 0 adds nothing.
            nimo_delay_ms(c.ms);
            elapsed = nimo_get_tick() - start;
        });
        EXPECT_EQ(elapsed, c.ticks) << c.ms;
    }
}

TEST(Kernel, DelayMsNearTheLimitHasNoExtraTick) {
    uint32_t elapsed = 0;
    core_test::run([&] {
        uint32_t start = nimo_get_tick();
        // One more tick would make 0xFFFFFFFF, the largest value 32 bits hold; this close to the
        // top the count is used as it is.
        nimo_delay_ms(0xFFFFFFFEu);
        elapsed = nimo_get_tick() - start;
    });
    EXPECT_EQ(elapsed, 0xFFFFFFFEu);
}

// 30 s is longer than the cycle counter can time in one go at the core's clock.
TEST(Kernel, DelayBeforeTheSchedulerSpins) {
    for(uint64_t ms : {10u, 30'000u}) {
        // No kernel is started here, so there is no tick to wait for, and the time is measured in
        // simulated nanoseconds: 10 ms must take at least 10,000,000 and less than 10,100,000.
        sim::cpu::reset({});
        sim::board::ChipCore core;
        core.map();
        nimo_hal_cortex_init();
        uint64_t before = sim::cpu::now_ns();
        nimo_delay_ms(static_cast<uint32_t>(ms));
        EXPECT_GE(sim::cpu::now_ns() - before, ms * 1'000'000u) << ms;
        EXPECT_LT(sim::cpu::now_ns() - before, ms * 1'010'000u) << ms;
        sim::board::unmap_all();
    }
}

TEST(Kernel, LockNestsAndRestores) {
    core_test::run([] {
        EXPECT_EQ(nimo_kernel_lock(), 0);
        // Reports 1 but adds no level: only the first lock and the restore to 1 count, so two
        // restores to 0 are enough to run again.
        EXPECT_EQ(nimo_kernel_lock(), 1);
        EXPECT_FALSE(nimo_kernel_is_running());
        EXPECT_EQ(nimo_kernel_restore_lock(1), 1);  // nests once more
        EXPECT_EQ(nimo_kernel_restore_lock(0), -1);  // still suspended once
        EXPECT_EQ(nimo_kernel_restore_lock(0), 0);
        EXPECT_TRUE(nimo_kernel_is_running());
        EXPECT_EQ(nimo_kernel_restore_lock(5), -1);
    });
    EXPECT_EQ(nimo_kernel_lock(), -1);  // not started
}

TEST(Kernel, InterruptContextAndMasking) {
    static bool in_handler;
    core_test::run([] {
        EXPECT_FALSE(nimo_kernel_is_irq_or_masked());
        sim::cpu::set_handler(sim::cpu::kIrqBase + 2, [] { in_handler = nimo_kernel_is_irq_or_masked(); });
        sim::cpu::set_priority(sim::cpu::kIrqBase + 2, 0x40);  // below the kernel's mask level
        sim::cpu::enable_irq(2);
        sim::cpu::raise_irq(2);
        sim::cpu::step();
        EXPECT_TRUE(in_handler);
        {
            nimo::CriticalSection critical;
            sim::cpu::raise_irq(2);
            // Cleared so that the true left by the first interrupt cannot pass for a second one.
            // Leaving the scope lifts the mask, and the pending interrupt is taken with no further
            // step.
            in_handler = false;
            sim::cpu::step();
            EXPECT_FALSE(in_handler);  // held off by the critical section
        }
        EXPECT_TRUE(in_handler);
        EXPECT_EQ(nimo_kernel_get_tick_frequency(), 1000u);
        EXPECT_EQ(nimo_ms_to_ticks(250), 250u);
    });
}

TEST(Kernel, MisuseFromInterruptsIsFatal) {
    auto result = core_test::run_crashing([] {
        // A delay blocks its caller, which an interrupt handler cannot do; the crash names the
        // handler's number where a thread name would stand.
        core_test::in_interrupt([] { nimo_delay_tick(1); });
    });
    EXPECT_EQ(result.exit_code, 3);
    EXPECT_NE(result.output.find("[ISR 116] nimo_check failed"), std::string::npos) << result.output;
}
