// Many tasks and interrupt sources exchange numbered messages for a million
// virtual ticks; nothing may be lost, duplicated or reordered.
#include <gtest/gtest.h>

#include <cstdio>

#include "stress_scenario.h"

TEST(Stress, MessagesSurviveAMillionTicksOfTasksAndInterrupts) {
    kernel_test::StressResult result = kernel_test::run_stress(1'000'000);
    EXPECT_GE(result.end_tick, 1'000'000u);
    EXPECT_EQ(result.order_errors, 0u);
    EXPECT_EQ(result.stream_errors, 0u);
    EXPECT_EQ(result.stream_bytes_received, result.stream_bytes_sent);
    EXPECT_EQ(result.notifications_taken, result.notifications_given);
    EXPECT_EQ(result.received, result.sent);
    uint32_t total = 0;
    for(auto sent : result.sent) total += sent;
    EXPECT_GT(total, 100'000u);
    std::printf("stress: %u ticks in %.2f s of wall time: %.0f virtual ticks/s\n", result.end_tick,
                result.wall_seconds, result.end_tick / result.wall_seconds);
}
