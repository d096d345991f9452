// Between the kernel and its processor port. The kernel asks the `port`
// functions of whatever processor it runs on; a port calls back into the kernel
// only through the `kernel` functions here, plus the kernel API a tick handler
// uses (xTaskIncrementTick). A port never sees the kernel's task records: what
// it keeps per task is its own context, which the kernel stores and hands back.
#pragma once

#include <stdint.h>

#include "FreeRTOS.h"

namespace port {

// A context that, when first switched to, runs code(parameter) in thread mode.
void* create_task_context(TaskFunction_t code, void* parameter);
// Drops a task's context; never called for the running task's own.
void release_task_context(void* context);
// Runs the task the kernel chose (kernel::running_context); returns once the scheduler has ended.
void start_first_task();
// Drops every task and resets the kernel; start_first_task then returns.
void end_scheduler();
// The running task ends for good; the task the kernel chooses next runs.
[[noreturn]] void exit_current_task();
// The clock of the run-time statistics.
uint32_t run_time_counter();
// Words of a task's `depth`-word stack that it has never used.
uint32_t stack_high_water_mark(const void* context, uint32_t depth);
// The idle task's sleep: returns once an interrupt has run or the kernel's next wake-up tick has come.
void wait_for_interrupt();

}  // namespace port

namespace kernel {

// Chooses the task to run next, from PendSV; the port then switches to its context.
void switch_context();
// The context of the task the kernel has chosen to run.
void* running_context();
// The tick at which the next delayed task wakes (UINT64_MAX: none).
uint64_t next_unblock_tick();
uint64_t tick_now();
bool scheduler_suspended();
// Moves time on by `ticks` in which no task wakes, for a tick handler that missed several.
void step_ticks(uint64_t ticks);
// Forgets every task and list: the kernel as before its first call.
void reset_state();

}  // namespace kernel
