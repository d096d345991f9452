/*
 * Gives the kernel its static task memory and assertion hook, and wraps a test body in one
 * scheduler run. A run resets the simulated processor, starts the body as a task and returns when
 * the body ends the scheduler or an assertion halts the processor. Both paths share the assertion
 * counter, which each run clears.
 */
#include "kernel_fixture.h"

#include <gtest/gtest.h>

namespace {

int assertions = 0;
StaticTask_t idle_tcb;
StackType_t idle_stack[configMINIMAL_STACK_SIZE];
StaticTask_t timer_tcb;
StackType_t timer_stack[configTIMER_TASK_STACK_DEPTH];

}  // namespace

extern "C" {

void vApplicationGetIdleTaskMemory(StaticTask_t** tcb, StackType_t** stack, uint32_t* depth) {
    *tcb = &idle_tcb;
    *stack = idle_stack;
    *depth = configMINIMAL_STACK_SIZE;
}

void vApplicationGetTimerTaskMemory(StaticTask_t** tcb, StackType_t** stack, uint32_t* depth) {
    *tcb = &timer_tcb;
    *stack = timer_stack;
    *depth = configTIMER_TASK_STACK_DEPTH;
}

void vAssertCalled(const char* file, int line) {
    assertions++;
    ADD_FAILURE_AT(file, line) << "kernel assertion";
    sim::cpu::halt();
}

}  // extern "C"

namespace kernel_test {

Task::Task(const char* name, UBaseType_t priority, std::function<void()> body, uint32_t depth)
    : body_(std::move(body)), stack_(depth) {
    // The kernel keeps using this object's stack and control block, so it must stay in place. A
    // task of higher priority runs before handle_ is assigned.
    handle_ = xTaskCreateStatic(entry, name, depth, this, priority, stack_.data(), &tcb_);
}

void Task::entry(void* self) {
    static_cast<Task*>(self)->body_();
    // A FreeRTOS task function must not return.
    park();
}

void park() {
    // Loops so that a resumed task suspends itself again.
    for(;;) vTaskSuspend(nullptr);
}

void run(std::function<void()> body, UBaseType_t priority) {
    assertions = 0;
    sim::cpu::Options options;
    options.halt = sim::cpu::HaltAction::EndScheduler;
    sim::cpu::reset(options);
    auto main_task = std::make_unique<Task>("TestMain", priority, [&body] {
        body();
        vTaskEndScheduler();
    });
    vTaskStartScheduler();
}

void install_irq(unsigned irq, sim::cpu::Handler handler, uint8_t priority) {
    sim::cpu::set_handler(sim::cpu::kIrqBase + irq, handler);
    sim::cpu::set_priority(sim::cpu::kIrqBase + irq, priority);
    sim::cpu::enable_irq(irq);
}

int assertion_count() {
    return assertions;
}

}  // namespace kernel_test
