// Every blocking call times out exactly on its tick.
#include <gtest/gtest.h>

#include "kernel_fixture.h"

using namespace kernel_test;

namespace {

// One object of each kind, set up so that waiting on it blocks. Members are initialised in
// declaration order, so each buffer stands before the handle made from it. The handles refer to
// storage inside the object, so a copy would still use the first object's storage.
struct Objects {
    StaticQueue_t queue_buffer{};
    uint8_t queue_storage[4]{};
    QueueHandle_t queue = xQueueCreateStatic(1, 4, queue_storage, &queue_buffer);
    StaticQueue_t full_buffer{};
    uint8_t full_storage[4]{};
    // Starts out empty like the other queue; the send case fills its one slot itself.
    QueueHandle_t full_queue = xQueueCreateStatic(1, 4, full_storage, &full_buffer);
    StaticSemaphore_t sem_buffer{};
    // Counts up to 3 but starts at 0, so a take has to wait for a give.
    SemaphoreHandle_t sem = xSemaphoreCreateCountingStatic(3, 0, &sem_buffer);
    StaticEventGroup_t group_buffer{};
    EventGroupHandle_t group = xEventGroupCreateStatic(&group_buffer);
    StaticStreamBuffer_t stream_buffer{};
    uint8_t stream_storage[9]{};
    StreamBufferHandle_t stream = xStreamBufferCreateStatic(sizeof(stream_storage), 1, stream_storage, &stream_buffer);
};

using Wait = void (*)(Objects&, TickType_t);

// A blocking call with the name its test gets; the function must wait for the given number of
// ticks and check its own failure result.
struct TimeoutCase {
    const char* name;
    Wait wait;
};

// The lambdas capture nothing, which lets them convert to the plain function pointer type Wait.
const TimeoutCase kCases[] = {
    {"delay", [](Objects&, TickType_t t) { vTaskDelay(t); }},
    {"queue receive",
     [](Objects& o, TickType_t t) {
         uint32_t v;
         EXPECT_EQ(xQueueReceive(o.queue, &v, t), pdFAIL);
     }},
    {"queue send",
     [](Objects& o, TickType_t t) {
         uint32_t v = 1;
         // Takes the only slot, so that the send below has to wait.
         xQueueSend(o.full_queue, &v, 0);
         EXPECT_EQ(xQueueSend(o.full_queue, &v, t), errQUEUE_FULL);
     }},
    {"semaphore take", [](Objects& o, TickType_t t) { EXPECT_EQ(xSemaphoreTake(o.sem, t), pdFAIL); }},
    {"event group wait",
     [](Objects& o, TickType_t t) { EXPECT_EQ(xEventGroupWaitBits(o.group, 0x3, pdTRUE, pdTRUE, t), 0u); }},
    {"notification wait",
     [](Objects&, TickType_t t) { EXPECT_EQ(xTaskNotifyWaitIndexed(1, 0, 0, nullptr, t), pdFALSE); }},
    {"notification take", [](Objects&, TickType_t t) { EXPECT_EQ(ulTaskNotifyTakeIndexed(2, pdTRUE, t), 0u); }},
    {"stream receive",
     [](Objects& o, TickType_t t) {
         uint8_t b[4];
         EXPECT_EQ(xStreamBufferReceive(o.stream, b, sizeof(b), t), 0u);
     }},
    {"stream send",
     [](Objects& o, TickType_t t) {
         uint8_t b[8] = {};
         // Nine bytes of storage hold eight, so this fills the stream and one more byte has to
         // wait.
         xStreamBufferSend(o.stream, b, sizeof(b), 0);
         EXPECT_EQ(xStreamBufferSend(o.stream, b, 1, t), 0u);
     }},
};

}  // namespace

class BlockingCallTimeout : public ::testing::TestWithParam<TimeoutCase> {};

// Each length gets its own run with new objects, so no case sees what an earlier one left behind.
TEST_P(BlockingCallTimeout, ReturnsExactlyOnItsTick) {
    for(TickType_t ticks : {1u, 5u, 1000u}) {
        TickType_t elapsed = 0;
        run([&] {
            Objects objects;
            // Start part-way through a tick: the wait still counts whole ticks.
            sim::cpu::advance_ns(400'000);
            TickType_t start = xTaskGetTickCount();
            // A tick lasts 1 ms and the clock stands 0.4 ms into it, so a wait of 1 tick ends at
            // the next tick, 0.6 ms later, and still counts as 1.
            GetParam().wait(objects, ticks);
            elapsed = xTaskGetTickCount() - start;
        });
        EXPECT_EQ(elapsed, ticks) << GetParam().name << " for " << ticks;
    }
}

INSTANTIATE_TEST_SUITE_P(Kernel, BlockingCallTimeout, ::testing::ValuesIn(kCases),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so "queue receive" becomes "queue_receive".
                             for(char& c : name) {
                                 if(c == ' ') c = '_';
                             }
                             return name;
                         });

// The objects are new and nothing has been sent or given, so each call fails, and the tick count
// must not have moved.
TEST(Timeouts, ZeroTimeoutNeverBlocks) {
    run([&] {
        Objects o;
        TickType_t start = xTaskGetTickCount();
        uint32_t v;
        EXPECT_EQ(xQueueReceive(o.queue, &v, 0), pdFAIL);
        EXPECT_EQ(xSemaphoreTake(o.sem, 0), pdFAIL);
        EXPECT_EQ(xEventGroupWaitBits(o.group, 1, pdFALSE, pdFALSE, 0), 0u);
        EXPECT_EQ(xTaskNotifyWaitIndexed(0, 0, 0, nullptr, 0), pdFALSE);
        EXPECT_EQ(xTaskGetTickCount(), start);
    });
}

TEST(Timeouts, DelayUntilKeepsAFixedPeriod) {
    std::vector<TickType_t> wakes;
    run([&] {
        TickType_t last = xTaskGetTickCount();
        for(int i = 0; i < 4; i++) {
            vTaskDelay(i);  // work of varying length
            // Moves last on by 10 itself and wakes at that tick, however long the work took. In
            // the last round the work ends at tick 33 and the wake comes at 40; a plain delay of
            // 10 would drift to 10, 21, 33, 46.
            xTaskDelayUntil(&last, 10);
            wakes.push_back(xTaskGetTickCount());
        }
    });
    EXPECT_EQ(wakes, (std::vector<TickType_t>{10, 20, 30, 40}));
}

// The take may wait 100 ticks but must return at the give, 3 ticks in.
TEST(Timeouts, WaitInterruptedByDataReturnsWithTimeToSpare) {
    run([&] {
        Objects o;
        Task giver("Giver", 5, [&] {
            vTaskDelay(3);
            xSemaphoreGive(o.sem);
        });
        TickType_t start = xTaskGetTickCount();
        EXPECT_EQ(xSemaphoreTake(o.sem, 100), pdPASS);
        EXPECT_EQ(xTaskGetTickCount() - start, 3u);
    });
}

TEST(Timeouts, TickCountWrapsAndTimeoutsStillHold) {
    run([&] {
        // Run the clock close to the 32-bit wrap, then wait across it.
        sim::cpu::advance_ns(0xFFFFFFF0ull * 1'000'000ull);
        vTaskDelay(1);
        TickType_t start = xTaskGetTickCount();
        EXPECT_GT(start, 0xFFFFFF00u);
        Objects o;
        EXPECT_EQ(xSemaphoreTake(o.sem, 40), pdFAIL);
        // Unsigned subtraction stays right across the wrap: from 0xFFFFFFF1, 40 ticks lead to
        // 0x19, and the difference is still 40.
        EXPECT_EQ(static_cast<TickType_t>(xTaskGetTickCount() - start), 40u);
        EXPECT_LT(xTaskGetTickCount(), 0x100u);
    });
}
