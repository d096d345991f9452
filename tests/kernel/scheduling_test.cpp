// Which task runs when: preemption, time slicing, suspension and deletion.
#include <gtest/gtest.h>

#include <string>

#include "kernel_fixture.h"

using namespace kernel_test;

// The body runs at priority 10. High, at 12, runs inside its own constructor, while Low, at 5,
// waits until the body blocks in vTaskDelay, which gives a, H, b, L, c.
TEST(Scheduling, HigherPriorityTaskRunsAtTheCallThatReadiesIt) {
    std::string trace;
    run([&] {
        trace += "a";
        Task high("High", 12, [&] { trace += "H"; });
        Task low("Low", 5, [&] { trace += "L"; });
        trace += "b";
        vTaskDelay(1);
        trace += "c";
    });
    EXPECT_EQ(trace, "aHbLc");
}

TEST(Scheduling, GivingToAWaitingHigherPriorityTaskSwitchesBeforeGiveReturns) {
    std::string trace;
    run([&] {
        StaticSemaphore_t buffer;
        // A new binary semaphore is empty, so the waiter writes "w" and blocks before the body
        // goes on.
        SemaphoreHandle_t sem = xSemaphoreCreateBinaryStatic(&buffer);
        Task waiter("Waiter", 12, [&] {
            trace += "w";
            xSemaphoreTake(sem, portMAX_DELAY);
            trace += "W";
        });
        trace += "g";
        xSemaphoreGive(sem);
        trace += "r";
    });
    EXPECT_EQ(trace, "wgWr");
}

TEST(Scheduling, EqualPrioritiesShareTheCpuOnYieldAndOnTheTick) {
    std::string trace;
    run([&] {
        volatile bool stop = false;
        // Both tasks rank below the body, so neither starts until it sleeps. Each then gives way
        // after one letter, which makes the turns alternate.
        Task a("A", 5, [&] {
            for(int i = 0; i < 3; i++) {
                trace += "A";
                taskYIELD();
            }
        });
        Task b("B", 5, [&] {
            for(int i = 0; i < 3; i++) {
                trace += "B";
                taskYIELD();
            }
        });
        vTaskDelay(5);
        EXPECT_EQ(trace, "ABABAB");

        // Busy tasks of one priority take turns at each tick.
        trace.clear();
        Task c("C", 6, [&] {
            while(!stop) {
                // A letter is added only when the turn has changed hands, so the trace counts
                // turns, not loop passes.
                if(trace.empty() || trace.back() != 'C') trace += "C";
                // Virtual time does not move by itself in a busy loop. At a tick of 1 ms, ten
                // passes of 100 µs make one time slice.
                sim::cpu::advance_ns(100'000);
                sim::cpu::step();
            }
        });
        Task d("D", 6, [&] {
            while(!stop) {
                if(trace.empty() || trace.back() != 'D') trace += "D";
                sim::cpu::advance_ns(100'000);
                sim::cpu::step();
            }
        });
        vTaskDelay(4);
        stop = true;
        // Gives both loops time to see the flag and park before their Task objects are destroyed.
        vTaskDelay(2);
    });
    EXPECT_GE(trace.size(), 4u);
    EXPECT_EQ(trace.substr(0, 4), "CDCD");
}

TEST(Scheduling, SuspendedSchedulerHoldsOffAReadiedTaskUntilResume) {
    std::string trace;
    run([&] {
        StaticSemaphore_t buffer;
        SemaphoreHandle_t sem = xSemaphoreCreateBinaryStatic(&buffer);
        Task waiter("Waiter", 12, [&] {
            xSemaphoreTake(sem, portMAX_DELAY);
            trace += "W";
        });
        vTaskSuspendAll();
        EXPECT_EQ(xTaskGetSchedulerState(), taskSCHEDULER_SUSPENDED);
        // The give makes the waiter ready but cannot switch to it while the scheduler is
        // suspended, so "g" and "r" come before "W".
        xSemaphoreGive(sem);
        trace += "g";
        EXPECT_EQ(eTaskGetState(waiter.handle()), eReady);
        trace += "r";
        // pdTRUE reports that the resume has already switched tasks, which is why "W" comes before
        // "x".
        BaseType_t yielded = xTaskResumeAll();
        trace += "x";
        EXPECT_EQ(yielded, pdTRUE);
    });
    EXPECT_EQ(trace, "grWx");
}

TEST(Scheduling, NestedSuspensionResumesOnlyAtTheOutermostResume) {
    run([&] {
        vTaskSuspendAll();
        vTaskSuspendAll();
        // Suspensions are counted: this takes the count from two to one, and only the next resume
        // reaches zero.
        xTaskResumeAll();
        EXPECT_EQ(xTaskGetSchedulerState(), taskSCHEDULER_SUSPENDED);
        xTaskResumeAll();
        EXPECT_EQ(xTaskGetSchedulerState(), taskSCHEDULER_RUNNING);
    });
}

TEST(Scheduling, TicksDuringSuspensionAreNotLost) {
    run([&] {
        TickType_t start = xTaskGetTickCount();
        vTaskSuspendAll();
        // Three milliseconds are three ticks. The visible count stands still while the scheduler
        // is suspended, and the resume adds the ticks held back.
        sim::cpu::advance_ns(3'000'000);
        sim::cpu::step();
        EXPECT_EQ(xTaskGetTickCount(), start);
        xTaskResumeAll();
        EXPECT_EQ(xTaskGetTickCount(), start + 3);
    });
}

TEST(Scheduling, DeletingABlockedTaskRemovesItFromTheObjectItWaitsOn) {
    run([&] {
        StaticQueue_t buffer;
        uint8_t storage[4 * sizeof(int)];
        QueueHandle_t queue = xQueueCreateStatic(4, sizeof(int), storage, &buffer);
        int received_by_victim = 0;
        int received_by_survivor = 0;
        // The victim has the higher priority and would be served first, so a stale entry in the
        // queue's wait list would show up as a lost message.
        Task victim("Victim", 12, [&] { xQueueReceive(queue, &received_by_victim, portMAX_DELAY); });
        Task survivor("Survivor", 11, [&] { xQueueReceive(queue, &received_by_survivor, portMAX_DELAY); });
        UBaseType_t before = uxTaskGetNumberOfTasks();
        EXPECT_EQ(eTaskGetState(victim.handle()), eBlocked);
        vTaskDelete(victim.handle());
        // Deleting another task lowers the count at once; it does not wait for the idle task.
        EXPECT_EQ(uxTaskGetNumberOfTasks(), before - 1);
        int value = 42;
        // The survivor, at 11, outranks the body and has received 42 before this call returns.
        xQueueSend(queue, &value, 0);
        EXPECT_EQ(received_by_victim, 0);
        EXPECT_EQ(received_by_survivor, 42);
    });
}

TEST(Scheduling, SelfDeletedTaskNeverRunsAgain) {
    int runs = 0;
    run([&] {
        Task once("Once", 12, [&] {
            runs++;
            vTaskDelete(nullptr);
            runs++;
        });
        // The idle task finishes the removal of a task that deleted itself, so it must get to run
        // while the control block and stack still exist.
        vTaskDelay(10);
    });
    EXPECT_EQ(runs, 1);
}

TEST(Scheduling, SuspendAndResumeAnotherTask) {
    int count = 0;
    run([&] {
        Task counter("Counter", 12, [&] {
            for(;;) {
                count++;
                vTaskDelay(1);
            }
        });
        // Counter has counted once and is sleeping. Suspending it also cancels the sleep, so ten
        // further ticks add nothing.
        vTaskSuspend(counter.handle());
        EXPECT_EQ(eTaskGetState(counter.handle()), eSuspended);
        int frozen = count;
        vTaskDelay(10);
        EXPECT_EQ(count, frozen);
        vTaskResume(counter.handle());
        // Resuming makes it ready at once instead of finishing the delay, and at 12 it counts
        // again before vTaskResume returns.
        EXPECT_EQ(count, frozen + 1);
        // Its loop has no end, so it is deleted before its memory goes.
        vTaskDelete(counter.handle());
    });
}

TEST(Scheduling, KernelTasksExistWithTheirNamesAndPriorities) {
    run([&] {
        TaskHandle_t idle = xTaskGetIdleTaskHandle();
        TaskHandle_t timers = xTimerGetTimerDaemonTaskHandle();
        EXPECT_STREQ(pcTaskGetName(idle), "(-_-)");
        EXPECT_EQ(uxTaskPriorityGet(idle), 0u);
        EXPECT_STREQ(pcTaskGetName(timers), "TimersSrv");
        EXPECT_EQ(uxTaskPriorityGet(timers), 30u);
        // A null handle means the calling task, here the one run() creates.
        EXPECT_STREQ(pcTaskGetName(nullptr), "TestMain");
    });
}

TEST(Scheduling, TaskNameKeepsThirtyOneCharacters) {
    run([&] {
        Task named("A-name-that-is-longer-than-thirty-one-characters", 1, [] {});
        // Thirty-one characters and the terminator fill a name field of 32, so the name is cut
        // after "thir".
        EXPECT_STREQ(pcTaskGetName(named.handle()), "A-name-that-is-longer-than-thir");
    });
}

TEST(Scheduling, SystemStateListsEveryTaskWithRunTime) {
    run([&] {
        Task busy("Busy", 11, [&] {
            sim::cpu::advance_ns(500'000);
            vTaskDelay(2);
        });
        vTaskDelay(5);
        TaskStatus_t statuses[8];
        uint32_t total = 0;
        UBaseType_t n = uxTaskGetSystemState(statuses, 8, &total);
        // The body, Busy, the idle task and the timer task. Busy has finished, but a parked task
        // is only suspended and is still listed.
        ASSERT_EQ(n, 4u);
        EXPECT_GT(total, 0u);
        bool found = false;
        for(UBaseType_t i = 0; i < n; i++) {
            if(std::string(statuses[i].pcTaskName) == "Busy") {
                found = true;
                EXPECT_GE(statuses[i].ulRunTimeCounter, 90'000u);
                EXPECT_GT(statuses[i].usStackHighWaterMark, 0u);
            }
        }
        EXPECT_TRUE(found);
        // An array too small for all the tasks yields zero entries, not the first two.
        EXPECT_EQ(uxTaskGetSystemState(statuses, 2, &total), 0u);
    });
}

TEST(Scheduling, ThreadLocalStorageSlotsArePerTask) {
    run([&] {
        int mine = 1;
        int theirs = 2;
        // Other runs to its end inside the constructor, so its slot is filled before the body
        // writes slot 2 of its own. Equal values would mean that the slots are shared.
        Task other("Other", 11, [&] { vTaskSetThreadLocalStoragePointer(nullptr, 2, &theirs); });
        vTaskSetThreadLocalStoragePointer(nullptr, 2, &mine);
        EXPECT_EQ(pvTaskGetThreadLocalStoragePointer(nullptr, 2), &mine);
        EXPECT_EQ(pvTaskGetThreadLocalStoragePointer(other.handle(), 2), &theirs);
        // A slot nobody has written reads as null.
        EXPECT_EQ(pvTaskGetThreadLocalStoragePointer(nullptr, 0), nullptr);
    });
}
