// The processor's clock as the peripheral models see it inside their timed actions.
#include <gtest/gtest.h>

#include "sim_cpu.h"

namespace {

// In real time a timed action that runs late still happens, as far as the
// models can tell, when it was due, so that what it sets off follows on
// without a gap; how far the processor has really got is the horizon.
TEST(ProcessorClock, LateActionInRealTimeHappensWhenItWasDue) {
    sim::cpu::reset(sim::cpu::Options{.time = sim::cpu::TimeMode::Real});
    const uint64_t due = 1000;  // a microsecond after power-on: the step below comes later
    uint64_t seen_now = 0;
    uint64_t seen_horizon = 0;
    sim::cpu::at(due, [&] {
        seen_now = sim::cpu::now_ns();
        seen_horizon = sim::cpu::horizon_ns();
    });
    while(seen_now == 0) sim::cpu::step();
    EXPECT_EQ(seen_now, due);
    EXPECT_GE(seen_horizon, due);
    EXPECT_GE(sim::cpu::now_ns(), seen_horizon) << "outside an action, the clock itself";
    sim::cpu::reset(sim::cpu::Options{});
}

// In virtual time an action sees the clock where the processor has got to:
// virtual time is late only by what the processor did meanwhile.
TEST(ProcessorClock, LateActionInVirtualTimeSeesTheClock) {
    sim::cpu::reset(sim::cpu::Options{});
    uint64_t seen_now = 0;
    sim::cpu::at(1000, [&] { seen_now = sim::cpu::now_ns(); });
    sim::cpu::advance_ns(5000);
    sim::cpu::step();
    EXPECT_EQ(seen_now, 5000u);
    EXPECT_EQ(sim::cpu::horizon_ns(), 5000u);
}

}  // namespace
