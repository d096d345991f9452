// Objects that tasks wait on: queues, mutexes, event groups, notifications, stream buffers.
#include <gtest/gtest.h>

#include <string>

#include "kernel_fixture.h"

using namespace kernel_test;

// Low takes the mutex at tick 0 (l). At tick 1 High blocks on it (h) and Medium gets to run (m).
// At tick 2 Low and Medium are both due, and Low goes first (L) because it now runs at High's
// priority of 9.
TEST(Mutex, LowPriorityHolderInheritsTheWaitersPriorityUntilItGives) {
    std::string trace;
    run([&] {
        StaticSemaphore_t buffer;
        SemaphoreHandle_t mutex = xSemaphoreCreateMutexStatic(&buffer);
        Task low("Low", 3, [&] {
            xSemaphoreTake(mutex, portMAX_DELAY);
            trace += "l";
            vTaskDelay(2);  // the high-priority task comes and waits meanwhile
            EXPECT_EQ(uxTaskPriorityGet(nullptr), 9u);
            trace += "L";
            // The give drops Low back to 3 and hands over to High inside this call, so H and
            // Medium's second m are written before Low can add its g.
            xSemaphoreGive(mutex);
            trace += "g";
            EXPECT_EQ(uxTaskPriorityGet(nullptr), 3u);
        });
        Task medium("Medium", 6, [&] {
            vTaskDelay(1);
            for(int i = 0; i < 5; i++) {
                trace += "m";
                vTaskDelay(1);
            }
        });
        Task high("High", 9, [&] {
            vTaskDelay(1);
            trace += "h";
            xSemaphoreTake(mutex, portMAX_DELAY);
            trace += "H";
            EXPECT_EQ(xSemaphoreGetMutexHolder(mutex), xTaskGetCurrentTaskHandle());
            xSemaphoreGive(mutex);
        });
        // Keeps the mutex and its buffer in scope while the tasks use them; Medium is the last to
        // finish, at about tick 6.
        vTaskDelay(20);
    });
    // The holder, raised above the medium task, gets its turn before the medium
    // task runs again; once it gives, it drops back below the medium task.
    EXPECT_EQ(trace.substr(0, 7), "lhmLHmg");
}

// High blocks at tick 1 and gives up 8 ticks later, at tick 9. Low samples its own priority at
// tick 5, inside that wait, and at tick 15, after it.
TEST(Mutex, InheritedPriorityFallsBackWhenTheWaiterTimesOut) {
    run([&] {
        StaticSemaphore_t buffer;
        SemaphoreHandle_t mutex = xSemaphoreCreateMutexStatic(&buffer);
        UBaseType_t during = 0;
        UBaseType_t after = 0;
        Task low("Low", 3, [&] {
            xSemaphoreTake(mutex, portMAX_DELAY);
            vTaskDelay(5);
            during = uxTaskPriorityGet(nullptr);
            // Low still holds the mutex here, so only High's time-out can account for the drop
            // from 9 to 3, not a give.
            vTaskDelay(10);
            after = uxTaskPriorityGet(nullptr);
            xSemaphoreGive(mutex);
        });
        Task high("High", 9, [&] {
            vTaskDelay(1);
            EXPECT_EQ(xSemaphoreTake(mutex, 8), pdFAIL);
        });
        vTaskDelay(30);
        EXPECT_EQ(during, 9u);
        EXPECT_EQ(after, 3u);
    });
}

// Takes are counted per holder: two takes need two gives, the holder stays set after the first
// give, and a third give fails because the mutex no longer has a holder.
TEST(Mutex, RecursiveMutexIsFreeOnlyAfterAsManyGivesAsTakes) {
    run([&] {
        StaticSemaphore_t buffer;
        SemaphoreHandle_t mutex = xSemaphoreCreateRecursiveMutexStatic(&buffer);
        EXPECT_EQ(xSemaphoreTakeRecursive(mutex, 0), pdPASS);
        EXPECT_EQ(xSemaphoreTakeRecursive(mutex, 0), pdPASS);
        EXPECT_EQ(xSemaphoreGiveRecursive(mutex), pdPASS);
        EXPECT_EQ(xSemaphoreGetMutexHolder(mutex), xTaskGetCurrentTaskHandle());
        EXPECT_EQ(xSemaphoreGiveRecursive(mutex), pdPASS);
        EXPECT_EQ(xSemaphoreGetMutexHolder(mutex), nullptr);
        EXPECT_EQ(xSemaphoreGiveRecursive(mutex), pdFAIL);
    });
}

TEST(Mutex, GiveByATaskThatDoesNotHoldItFails) {
    run([&] {
        StaticSemaphore_t buffer;
        SemaphoreHandle_t mutex = xSemaphoreCreateMutexStatic(&buffer);
        EXPECT_EQ(xSemaphoreGive(mutex), pdFAIL);  // free: nobody holds it
        // At priority 12 Holder preempts the test body and takes the mutex before the next line
        // runs. Its function then returns without giving, so the mutex stays held.
        Task holder("Holder", 12, [&] { xSemaphoreTake(mutex, 0); });
        EXPECT_EQ(xSemaphoreGive(mutex), pdFAIL);
        EXPECT_EQ(xSemaphoreGetMutexHolder(mutex), holder.handle());
    });
}

// Sending 1 and 2 to the back and then 3 to the front gives the order 3, 1, 2, and also fills all
// three slots.
TEST(Queue, ItemsComeOutInOrderAndFrontSendsJumpTheLine) {
    run([&] {
        StaticQueue_t buffer;
        uint8_t storage[3 * sizeof(int)];
        QueueHandle_t queue = xQueueCreateStatic(3, sizeof(int), storage, &buffer);
        int values[] = {1, 2, 3};
        xQueueSend(queue, &values[0], 0);
        xQueueSend(queue, &values[1], 0);
        xQueueSendToFront(queue, &values[2], 0);
        EXPECT_EQ(uxQueueSpacesAvailable(queue), 0u);
        // With a timeout of 0 a send to a full queue returns at once and leaves the stored items
        // as they were.
        EXPECT_EQ(xQueueSend(queue, &values[0], 0), errQUEUE_FULL);
        int out = 0;
        // A peek copies the front item without removing it, which is why the receive loop below
        // still finds all three.
        xQueuePeek(queue, &out, 0);
        EXPECT_EQ(out, 3);
        std::vector<int> order;
        while(xQueueReceive(queue, &out, 0) == pdPASS) order.push_back(out);
        EXPECT_EQ(order, (std::vector<int>{3, 1, 2}));
    });
}

// The single slot starts out holding x, so each of the three senders has to block. High's item
// goes in first by priority; Low and Low2 tie at 4 and are served in the order they began to wait,
// l before m.
TEST(Queue, WaitingSendersAreServedHighestPriorityFirst) {
    std::string order;
    run([&] {
        StaticQueue_t buffer;
        uint8_t storage[1];
        QueueHandle_t queue = xQueueCreateStatic(1, 1, storage, &buffer);
        uint8_t item = 'x';
        xQueueSend(queue, &item, 0);
        Task low("Low", 4, [&] {
            uint8_t c = 'l';
            xQueueSend(queue, &c, portMAX_DELAY);
        });
        Task high("High", 6, [&] {
            uint8_t c = 'h';
            xQueueSend(queue, &c, portMAX_DELAY);
        });
        // Same priority as Low but created later, which makes it the check on the order among
        // equals.
        Task low2("Low2", 4, [&] {
            uint8_t c = 'm';
            xQueueSend(queue, &c, portMAX_DELAY);
        });
        vTaskDelay(1);  // all three now wait
        // Each receive frees the only slot and lets one waiting sender in; the delay gives that
        // sender time to store its item and finish.
        for(int i = 0; i < 4; i++) {
            uint8_t c;
            xQueueReceive(queue, &c, portMAX_DELAY);
            order += static_cast<char>(c);
            vTaskDelay(1);
        }
    });
    EXPECT_EQ(order, "xhlm");
}

TEST(EventGroup, WaitAnyOrAllWithAndWithoutClear) {
    // One row: the bits to set, whether the waiter needs all of 0x3 or any of it, whether it
    // clears them on waking, whether it should wake, and the bits left in the group afterwards.
    struct Case {
        EventBits_t set;
        BaseType_t all;
        BaseType_t clear;
        bool wakes;
        EventBits_t left;
    };
    // Only the waited-for bits 0x3 are cleared. Setting 0x7 with clear leaves 0x4, and setting 0x4
    // alone wakes nobody because it shares no bit with 0x3.
    const Case cases[] = {
        {0x1, pdFALSE, pdFALSE, true, 0x1},  {0x1, pdFALSE, pdTRUE, true, 0x0},
        {0x1, pdTRUE, pdTRUE, false, 0x1},   {0x3, pdTRUE, pdTRUE, true, 0x0},
        {0x7, pdTRUE, pdFALSE, true, 0x7},   {0x7, pdTRUE, pdTRUE, true, 0x4},
        {0x4, pdFALSE, pdTRUE, false, 0x4},
    };
    for(const Case& c : cases) {
        run([&] {
            StaticEventGroup_t buffer;
            EventGroupHandle_t group = xEventGroupCreateStatic(&buffer);
            EventBits_t seen = 0;
            bool woke = false;
            // Priority 12 makes the waiter block before the bits are set, and makes it run again
            // before xEventGroupSetBits returns, so its results can be checked right after the
            // call.
            Task waiter("Waiter", 12, [&] {
                seen = xEventGroupWaitBits(group, 0x3, c.clear, c.all, 10);
                // The wait expires at tick 10, so an earlier return can only come from the bits.
                woke = xTaskGetTickCount() < 10;
            });
            EventBits_t after_set = xEventGroupSetBits(group, c.set);
            EXPECT_EQ(woke, c.wakes) << std::hex << c.set;
            if(c.wakes) {
                // The waiter gets the bits as they were before its own clear: after setting 0x1
                // with clear it sees 0x1, while the group is already at 0.
                EXPECT_EQ(seen, c.set);
                EXPECT_EQ(after_set, c.left);
            }
            EXPECT_EQ(xEventGroupGetBits(group), c.left);
            // Lets a waiter that was not woken run into its 10-tick time-out while the group and
            // the captured variables still exist.
            vTaskDelay(20);
        });
    }
}

// 0x0F without 0x05 leaves 0x0A, but the call reports the old 0x0F.
TEST(EventGroup, ClearReturnsTheBitsBeforeClearing) {
    run([&] {
        StaticEventGroup_t buffer;
        EventGroupHandle_t group = xEventGroupCreateStatic(&buffer);
        xEventGroupSetBits(group, 0x0F);
        EXPECT_EQ(xEventGroupClearBits(group, 0x05), 0x0Fu);
        EXPECT_EQ(xEventGroupGetBits(group), 0x0Au);
    });
}

TEST(Notification, ThreeSlotsAreIndependent) {
    run([&] {
        TaskHandle_t self = xTaskGetCurrentTaskHandle();
        // Only slot 1 gets a notification, so the zero-timeout waits on slots 0 and 2 must come
        // back empty-handed.
        xTaskNotifyIndexed(self, 1, 0x10, eSetBits);
        uint32_t value = 0;
        EXPECT_EQ(xTaskNotifyWaitIndexed(0, 0, 0, &value, 0), pdFALSE);
        EXPECT_EQ(xTaskNotifyWaitIndexed(2, 0, 0, &value, 0), pdFALSE);
        // The mask of all ones clears the slot's value on exit; the value handed out is the one
        // from before that clear, 0x10.
        EXPECT_EQ(xTaskNotifyWaitIndexed(1, 0, 0xFFFFFFFF, &value, 0), pdTRUE);
        EXPECT_EQ(value, 0x10u);

        // A waiter on slot 2 is not woken by slot 0 or 1.
        bool woke = false;
        Task waiter("Waiter", 12, [&] {
            uint32_t v = 0;
            woke = xTaskNotifyWaitIndexed(2, 0, 0, &v, portMAX_DELAY) == pdTRUE && v == 7;
        });
        xTaskNotifyIndexed(waiter.handle(), 0, 1, eSetBits);
        xTaskNotifyIndexed(waiter.handle(), 1, 1, eSetBits);
        EXPECT_EQ(eTaskGetState(waiter.handle()), eBlocked);
        // The waiter outranks the test body, so it has already stored its result when this call
        // returns.
        xTaskNotifyIndexed(waiter.handle(), 2, 7, eSetValueWithOverwrite);
        EXPECT_TRUE(woke);
    });
}

// Slot 1 is used as a counter, slot 2 as a mailbox for one value.
TEST(Notification, ActionsOnTheValue) {
    run([&] {
        TaskHandle_t self = xTaskGetCurrentTaskHandle();
        xTaskNotifyGiveIndexed(self, 1);
        xTaskNotifyGiveIndexed(self, 1);
        // With pdFALSE a take lowers the count by one, with pdTRUE it resets it to zero; both
        // return the count from before. Two gives therefore read as 2, then 1, then 0.
        EXPECT_EQ(ulTaskNotifyTakeIndexed(1, pdFALSE, 0), 2u);
        EXPECT_EQ(ulTaskNotifyTakeIndexed(1, pdTRUE, 0), 1u);
        EXPECT_EQ(ulTaskNotifyTakeIndexed(1, pdTRUE, 0), 0u);
        EXPECT_EQ(xTaskNotifyIndexed(self, 2, 5, eSetValueWithoutOverwrite), pdPASS);
        // The 5 has not been waited for yet, so this send is refused and the 5 stays.
        EXPECT_EQ(xTaskNotifyIndexed(self, 2, 6, eSetValueWithoutOverwrite), pdFAIL);
        uint32_t value = 0;
        xTaskNotifyWaitIndexed(2, 0, 0, &value, 0);
        EXPECT_EQ(value, 5u);
        // Returns the old value 5 and clears bit 0x4, which leaves 1.
        EXPECT_EQ(ulTaskNotifyValueClearIndexed(self, 2, 0x4), 5u);
        // Nothing is pending any more, so this wait does not succeed, but it still writes the
        // slot's current value to the output.
        xTaskNotifyWaitIndexed(2, 0, 0, &value, 0);
        EXPECT_EQ(value, 1u);
    });
}

// With a trigger level of 4, the three bytes sent at tick 1 leave the reader blocked. The fourth,
// sent at tick 2, wakes it, and it receives all four in one call.
TEST(StreamBuffer, BlockedReaderWakesOnlyAtTheTriggerLevel) {
    run([&] {
        StaticStreamBuffer_t buffer;
        uint8_t storage[17];
        StreamBufferHandle_t stream = xStreamBufferCreateStatic(sizeof(storage), 4, storage, &buffer);
        size_t got = 0;
        TickType_t woke_at = 0;
        Task reader("Reader", 12, [&] {
            uint8_t data[16];
            got = xStreamBufferReceive(stream, data, sizeof(data), portMAX_DELAY);
            woke_at = xTaskGetTickCount();
        });
        uint8_t bytes[16] = {1, 2, 3, 4, 5};
        vTaskDelay(1);
        EXPECT_EQ(xStreamBufferSend(stream, bytes, 3, 0), 3u);
        EXPECT_EQ(got, 0u);
        vTaskDelay(1);
        EXPECT_EQ(xStreamBufferSend(stream, bytes + 3, 1, 0), 1u);
        EXPECT_EQ(got, 4u);
        EXPECT_EQ(woke_at, 2u);
    });
}

// Of 17 bytes of storage 16 are usable, so a send of 20 with no wait stores 16 and reports that
// number.
TEST(StreamBuffer, HoldsOneByteLessThanItsStorage) {
    run([&] {
        StaticStreamBuffer_t buffer;
        uint8_t storage[17];
        StreamBufferHandle_t stream = xStreamBufferCreateStatic(sizeof(storage), 1, storage, &buffer);
        uint8_t bytes[20] = {};
        EXPECT_EQ(xStreamBufferSpacesAvailable(stream), 16u);
        EXPECT_EQ(xStreamBufferSend(stream, bytes, 20, 0), 16u);
        EXPECT_EQ(xStreamBufferBytesAvailable(stream), 16u);
        EXPECT_EQ(xStreamBufferIsFull(stream), pdTRUE);
        uint8_t out[20];
        EXPECT_EQ(xStreamBufferReceive(stream, out, 10, 0), 10u);
        // Wraps around the end of the storage.
        uint8_t more[8] = {9, 9, 9, 9, 9, 9, 9, 9};
        EXPECT_EQ(xStreamBufferSend(stream, more, 8, 0), 8u);
        // After 10 of the 16 bytes are read, 6 zeros remain and 8 nines follow: 14 bytes in all,
        // the last of them, out[13], a nine.
        EXPECT_EQ(xStreamBufferReceive(stream, out, 20, 0), 14u);
        EXPECT_EQ(out[13], 9);
    });
}

// Five bytes of storage hold four, so the writer's first send fills the buffer and its second has
// to wait for room.
TEST(StreamBuffer, BlockedWriterWakesWhenTheReaderMakesRoom) {
    run([&] {
        StaticStreamBuffer_t buffer;
        uint8_t storage[5];
        StreamBufferHandle_t stream = xStreamBufferCreateStatic(sizeof(storage), 1, storage, &buffer);
        size_t written = 0;
        Task writer("Writer", 12, [&] {
            uint8_t bytes[4] = {1, 2, 3, 4};
            xStreamBufferSend(stream, bytes, 4, 0);
            written = xStreamBufferSend(stream, bytes, 2, portMAX_DELAY);
        });
        EXPECT_EQ(written, 0u);
        uint8_t out[2];
        // Reading two bytes makes exactly the room the writer needs; being of higher priority, it
        // completes its send before this call returns.
        xStreamBufferReceive(stream, out, 2, 0);
        EXPECT_EQ(written, 2u);
    });
}
