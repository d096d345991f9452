// Runs kernel scenarios on the simulated processor in virtual time.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FreeRTOS.h"
#include "event_groups.h"
#include "queue.h"
#include "semphr.h"
#include "sim_cpu.h"
#include "stream_buffer.h"
#include "task.h"
#include "timers.h"

namespace kernel_test {

// A task with its own control block and stack.
class Task {
public:
    Task(const char* name, UBaseType_t priority, std::function<void()> body, uint32_t depth = 512);
    TaskHandle_t handle() const { return handle_; }

private:
    static void entry(void* self);
    std::function<void()> body_;
    StaticTask_t tcb_{};
    std::vector<StackType_t> stack_;
    TaskHandle_t handle_ = nullptr;
};

// Starts the scheduler with `body` as a task of `priority` and returns once
// the body has finished (the run then ends) or the processor halted.
void run(std::function<void()> body, UBaseType_t priority = 10);

// Blocks the calling task for ever: a finished task body parks here.
[[noreturn]] void park();

// Makes `handler` the handler of interrupt `irq`, enabled, at `priority`.
void install_irq(unsigned irq, sim::cpu::Handler handler, uint8_t priority = 0x40);

// Number of kernel assertions seen in the current run.
int assertion_count();

}  // namespace kernel_test
