// The time the network processor takes to answer, spent by the calling task
// in the kernel's delay, so that other tasks run meanwhile. The kernel is
// reached through weak references: programs without it (host-side tests of
// the models) have the processor answer at once.
#include <algorithm>

#include "security.h"
#include "sim_cpu.h"

extern "C" {
void vTaskDelay(uint32_t ticks) __attribute__((weak));
long xTaskGetSchedulerState(void) __attribute__((weak));
uint32_t xTaskGetTickCount(void) __attribute__((weak));
}

namespace sim::np {

namespace {

constexpr long kSchedulerRunning = 2;

// The tick at which the processor has answered every command so far.
uint32_t busy_until = 0;

bool in_running_task() {
    if(vTaskDelay == nullptr || xTaskGetSchedulerState == nullptr || xTaskGetTickCount == nullptr) return false;
    return xTaskGetSchedulerState() == kSchedulerRunning && sim::cpu::ipsr() == 0;
}

}  // namespace

void occupy(uint32_t ms) {
    if(!in_running_task()) return;
    uint32_t now = xTaskGetTickCount();
    // Ticks wrap; a processor idle for long starts from now.
    uint32_t start = static_cast<int32_t>(busy_until - now) > 0 ? busy_until : now;
    busy_until = start + ms;
    vTaskDelay(busy_until - now);
}

}  // namespace sim::np

namespace sim::np {

void reset_busy() {
    busy_until = 0;
}

}  // namespace sim::np
