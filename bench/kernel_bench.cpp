// How fast the simulated processor runs the kernel: virtual ticks per second
// of wall time for the stress scenario of many tasks and interrupts.
#include <cstdio>
#include <cstdlib>

#include "stress_scenario.h"

int main(int argc, char** argv) {
    TickType_t ticks = argc > 1 ? static_cast<TickType_t>(std::strtoul(argv[1], nullptr, 10)) : 1'000'000;
    kernel_test::StressResult result = kernel_test::run_stress(ticks);
    uint32_t messages = 0;
    for(auto sent : result.sent) messages += sent;
    std::printf("kernel stress: %u virtual ticks in %.2f s: %.0f ticks/s\n", result.end_tick, result.wall_seconds,
                result.end_tick / result.wall_seconds);
    std::printf("  %u queue messages, %u stream bytes, %u notifications, %llu interrupts, %u errors\n", messages,
                result.stream_bytes_received, result.notifications_taken,
                static_cast<unsigned long long>(result.interrupts), result.order_errors + result.stream_errors);
    return result.order_errors + result.stream_errors == 0 ? 0 : 1;
}
