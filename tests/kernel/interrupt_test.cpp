// Interrupts: masking, hand-off to tasks, and work deferred to the timer task.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "kernel_fixture.h"

using namespace kernel_test;

namespace {

// The handlers take no arguments, so each test leaves what its handler needs here before the
// interrupt is raised. The pointers refer to locals of the running test and mean nothing after it.
QueueHandle_t irq_queue;
EventGroupHandle_t irq_group;
TaskHandle_t irq_task;
std::string* irq_trace;
int irq_value;

// A non-zero IPSR shows that this runs as an exception handler. The letter is added whether or not
// the send succeeded, and a woken task runs only after the handler returns.
void queue_isr() {
    BaseType_t woken = pdFALSE;
    EXPECT_NE(sim::cpu::ipsr(), 0u);
    xQueueSendFromISR(irq_queue, &irq_value, &woken);
    *irq_trace += "i";
    portYIELD_FROM_ISR(woken);
}

void group_isr() {
    BaseType_t woken = pdFALSE;
    // pdPASS says that the request was queued for the timer task, not that bits 0 and 2 are set
    // already.
    EXPECT_EQ(xEventGroupSetBitsFromISR(irq_group, 0x5, &woken), pdPASS);
    portYIELD_FROM_ISR(woken);
}

void notify_isr() {
    BaseType_t woken = pdFALSE;
    // Slot 1 has to match the index the test waits on.
    vTaskNotifyGiveIndexedFromISR(irq_task, 1, &woken);
    portYIELD_FROM_ISR(woken);
}

}  // namespace

TEST(Interrupts, HandOffWakesTheWaitingTaskWhenTheHandlerReturns) {
    std::string trace;
    run([&] {
        StaticQueue_t buffer;
        uint8_t storage[sizeof(int)];
        irq_queue = xQueueCreateStatic(1, sizeof(int), storage, &buffer);
        irq_trace = &trace;
        irq_value = 77;
        install_irq(3, queue_isr);
        int got = 0;
        // Priority 12 is above the body's 10, so the consumer runs at once and is blocked on the
        // empty queue before "m" is written.
        Task consumer("Consumer", 12, [&] {
            xQueueReceive(irq_queue, &got, portMAX_DELAY);
            trace += "T";
        });
        trace += "m";
        sim::cpu::raise_irq(3);
        sim::cpu::step();
        trace += "M";
        EXPECT_EQ(got, 77);
    });
    EXPECT_EQ(trace, "miTM");
}

TEST(Interrupts, MaskedInterruptStaysPendingUntilUnmasked) {
    std::string trace;
    run([&] {
        StaticQueue_t buffer;
        uint8_t storage[sizeof(int)];
        irq_queue = xQueueCreateStatic(1, sizeof(int), storage, &buffer);
        irq_trace = &trace;
        // 0x40 is a level the critical section masks, so the handler's "i" appears between "c" and
        // "e", when the section is left.
        install_irq(4, queue_isr, 0x40);
        taskENTER_CRITICAL();
        sim::cpu::raise_irq(4);
        sim::cpu::step();
        trace += "c";
        taskEXIT_CRITICAL();
        trace += "e";

        // An interrupt of higher priority than the kernel's mask level is not held off.
        install_irq(5, queue_isr, 0x10);
        // The queue holds one item, so the first message is taken out to make room for the second
        // interrupt's send.
        int drained;
        xQueueReceive(irq_queue, &drained, 0);
        UBaseType_t mask = taskENTER_CRITICAL_FROM_ISR();
        sim::cpu::raise_irq(5);
        sim::cpu::step();
        trace += "b";
        taskEXIT_CRITICAL_FROM_ISR(mask);
    });
    EXPECT_EQ(trace, "cieib");
}

TEST(Interrupts, EventGroupSetFromInterruptIsDeferredToTheTimerTask) {
    run([&] {
        StaticEventGroup_t buffer;
        irq_group = xEventGroupCreateStatic(&buffer);
        install_irq(6, group_isr);
        EventBits_t seen = 0;
        // Any wait that succeeds returns the bits as they were before clearing: 0x5 is seen, then
        // 0x4 is cleared and 0x1 stays in the group.
        Task waiter("Waiter", 12, [&] { seen = xEventGroupWaitBits(irq_group, 0x4, pdTRUE, pdFALSE, portMAX_DELAY); });
        // Masked from the scheduler: the timer task cannot run, so nothing is set yet.
        vTaskSuspendAll();
        sim::cpu::raise_irq(6);
        sim::cpu::step();
        EXPECT_EQ(xEventGroupGetBitsFromISR(irq_group), 0u);
        // The timer task and then the waiter both outrank this task, so both have run by the time
        // the call returns.
        xTaskResumeAll();
        EXPECT_EQ(seen, 0x5u);
        EXPECT_EQ(xEventGroupGetBits(irq_group), 0x1u);
    });
}

TEST(Interrupts, InterruptRaisedFromAHostThreadReachesAnIdleProcessor) {
    run([&] {
        irq_task = xTaskGetCurrentTaskHandle();
        install_irq(7, notify_isr);
        sim::cpu::set_external_sources(true);
        std::thread device([] { sim::cpu::raise_irq(7); });
        // With this task blocked, the host thread's interrupt is what ends the wait.
        EXPECT_EQ(ulTaskNotifyTakeIndexed(1, pdTRUE, portMAX_DELAY), 1u);
        // Joined before it goes out of scope, since destroying a joinable std::thread ends the
        // program.
        device.join();
    });
}
