// Many tasks and interrupt sources exchange numbered messages for a million
// virtual ticks; nothing may be lost, duplicated or reordered.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "kernel_fixture.h"

using namespace kernel_test;

namespace {

const TickType_t kRunTicks = std::getenv("STRESS_TICKS") ? std::atoi(std::getenv("STRESS_TICKS")) : 1000000;
constexpr int kProducers = 4;

struct Message {
    uint32_t producer;
    uint32_t sequence;
};

struct Shared {
    QueueHandle_t queue;
    StreamBufferHandle_t stream;
    TaskHandle_t counter;
    std::atomic<bool> stop{false};
    uint8_t next_stream_byte = 0;
    uint32_t stream_bytes_sent = 0;
    uint32_t notifications_given = 0;
    uint64_t isr_runs = 0;
};

Shared* shared;

void stream_isr() {
    shared->isr_runs++;
    BaseType_t woken = pdFALSE;
    // Up to three bytes a time; what does not fit is sent next time.
    for(int i = 0; i < 3; i++) {
        uint8_t byte = shared->next_stream_byte;
        if(xStreamBufferSendFromISR(shared->stream, &byte, 1, &woken) != 1) break;
        shared->next_stream_byte++;
        shared->stream_bytes_sent++;
    }
    portYIELD_FROM_ISR(woken);
}

void notify_isr() {
    BaseType_t woken = pdFALSE;
    vTaskNotifyGiveIndexedFromISR(shared->counter, 1, &woken);
    shared->notifications_given++;
    portYIELD_FROM_ISR(woken);
}

// A device that raises its interrupt every `period_ns` of simulated time.
void periodic(unsigned irq, uint64_t period_ns) {
    sim::cpu::at(sim::cpu::now_ns() + period_ns, [irq, period_ns] {
        if(shared->stop) return;
        sim::cpu::raise_irq(irq);
        periodic(irq, period_ns);
    });
}

uint32_t lcg(uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return state >> 16;
}

}  // namespace

TEST(Stress, MessagesSurviveAMillionTicksOfTasksAndInterrupts) {
    Shared state;
    shared = &state;
    std::array<uint32_t, kProducers> sent{};
    std::array<uint32_t, kProducers> received{};
    uint32_t order_errors = 0;
    uint32_t stream_errors = 0;
    uint32_t stream_received = 0;
    uint32_t notifications_taken = 0;
    uint32_t pings = 0;
    TickType_t end_tick = 0;

    auto wall_start = std::chrono::steady_clock::now();
    run(
        [&] {
            StaticQueue_t queue_buffer;
            uint8_t queue_storage[8 * sizeof(Message)];
            state.queue = xQueueCreateStatic(8, sizeof(Message), queue_storage, &queue_buffer);
            StaticStreamBuffer_t stream_buffer;
            uint8_t stream_storage[33];
            state.stream = xStreamBufferCreateStatic(sizeof(stream_storage), 4, stream_storage, &stream_buffer);

            std::vector<std::unique_ptr<Task>> tasks;
            for(int p = 0; p < kProducers; p++) {
                tasks.push_back(std::make_unique<Task>("Producer", 4 + p, [&, p] {
                    uint32_t seed = 17 + p;
                    while(!state.stop) {
                        Message m{static_cast<uint32_t>(p), sent[p]};
                        if(xQueueSend(state.queue, &m, lcg(seed) % 4) == pdPASS) sent[p]++;
                        vTaskDelay(lcg(seed) % 5);
                    }
                }));
            }
            tasks.push_back(std::make_unique<Task>("Consumer", 5, [&] {
                uint32_t seed = 99;
                Message m;
                for(;;) {
                    if(xQueueReceive(state.queue, &m, 10) != pdPASS) continue;
                    if(m.sequence != received[m.producer]) order_errors++;
                    received[m.producer] = m.sequence + 1;
                    if(lcg(seed) % 8 == 0) vTaskDelay(1);
                }
            }));
            tasks.push_back(std::make_unique<Task>("Reader", 7, [&] {
                uint8_t expected = 0;
                uint8_t data[8];
                for(;;) {
                    size_t n = xStreamBufferReceive(state.stream, data, sizeof(data), 7);
                    for(size_t i = 0; i < n; i++) {
                        if(data[i] != expected) stream_errors++;
                        expected = static_cast<uint8_t>(data[i] + 1);
                    }
                    stream_received += static_cast<uint32_t>(n);
                    vTaskDelay(n % 3);
                }
            }));
            tasks.push_back(std::make_unique<Task>("Counter", 8, [&] {
                for(;;) notifications_taken += ulTaskNotifyTakeIndexed(1, pdFALSE, 20);
            }));
            state.counter = tasks.back()->handle();
            TaskHandle_t ponger = nullptr;
            tasks.push_back(std::make_unique<Task>("Ponger", 6, [&] {
                for(;;) {
                    uint32_t v = 0;
                    xTaskNotifyWaitIndexed(2, 0, 0xFFFFFFFF, &v, portMAX_DELAY);
                    if(v != pings + 1) order_errors++;
                    pings = v;
                }
            }));
            ponger = tasks.back()->handle();

            install_irq(10, stream_isr, 0x80);
            install_irq(11, notify_isr, 0x60);
            periodic(10, 700'000);
            periodic(11, 1'300'000);

            uint32_t ping = 0;
            while(xTaskGetTickCount() < kRunTicks) {
                xTaskNotifyIndexed(ponger, 2, ++ping, eSetValueWithOverwrite);
                vTaskDelay(3);
            }
            state.stop = true;
            vTaskDelay(50);  // let the consumers drain
            end_tick = xTaskGetTickCount();
            EXPECT_EQ(pings, ping);
        },
        9);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();

    EXPECT_GE(end_tick, kRunTicks);
    EXPECT_EQ(order_errors, 0u);
    EXPECT_EQ(stream_errors, 0u);
    EXPECT_EQ(stream_received, state.stream_bytes_sent);
    EXPECT_EQ(notifications_taken, state.notifications_given);
    EXPECT_EQ(received, sent);
    uint32_t total = 0;
    for(auto s : sent) total += s;
    EXPECT_GT(total, 100'000u);
    std::printf("stress: %u ticks in %.2f s of wall time: %.0f virtual ticks/s; %u queue messages, %u stream bytes, "
                "%u notifications, %llu interrupts\n",
                end_tick, seconds, end_tick / seconds, total, stream_received, notifications_taken,
                static_cast<unsigned long long>(state.isr_runs));
}
