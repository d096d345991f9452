// A long run of many tasks and interrupt sources exchanging numbered messages.
#pragma once

#include <array>
#include <cstdint>

#include "FreeRTOS.h"

namespace kernel_test {

constexpr int kStressProducers = 4;

struct StressResult {
    TickType_t end_tick = 0;
    double wall_seconds = 0;
    std::array<uint32_t, kStressProducers> sent{};
    std::array<uint32_t, kStressProducers> received{};
    uint32_t order_errors = 0;  // queue messages or notifications out of sequence
    uint32_t stream_errors = 0;
    uint32_t stream_bytes_sent = 0;
    uint32_t stream_bytes_received = 0;
    uint32_t notifications_given = 0;
    uint32_t notifications_taken = 0;
    uint64_t interrupts = 0;
};

// Runs the scenario for `run_ticks` virtual ticks on a fresh scheduler.
StressResult run_stress(TickType_t run_ticks);

}  // namespace kernel_test
