// Many tasks and interrupt sources exchange numbered messages over queues,
// stream buffers and notifications, and count what went wrong.
#include "stress_scenario.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include "kernel_fixture.h"

namespace kernel_test {

namespace {


// Sequence numbers start at 0 for each producer separately, so the consumer can check order per
// producer although all share one queue.
struct Message {
    uint32_t producer;
    uint32_t sequence;
};

// Lives on the stack of run_stress for one run. The counters below the flag are written by the
// interrupt handlers and copied into the result after the run has ended.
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

// The handlers take no arguments and reach the current run through this pointer.
Shared* shared;

void stream_isr() {
    shared->isr_runs++;
    BaseType_t woken = pdFALSE;
    // Up to three bytes a time; what does not fit is sent next time.
    for(int i = 0; i < 3; i++) {
        // The byte advances only once the buffer has accepted it. A full buffer therefore delays
        // the sequence without leaving a gap, and any gap the reader sees is a real loss.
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
    // Each event raises the interrupt and books the next one, so the chain keeps going until the
    // stop flag breaks it.
    sim::cpu::at(sim::cpu::now_ns() + period_ns, [irq, period_ns] {
        if(shared->stop) return;
        sim::cpu::raise_irq(irq);
        periodic(irq, period_ns);
    });
}

// Returns the upper half of the state because the low bits of such a generator repeat after short
// periods. With fixed seeds each task draws the same numbers in every run.
uint32_t lcg(uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return state >> 16;
}

}  // namespace

StressResult run_stress(TickType_t run_ticks) {
    Shared state;
    shared = &state;
    StressResult result;
    auto& sent = result.sent;
    auto& received = result.received;
    uint32_t& order_errors = result.order_errors;
    uint32_t& stream_errors = result.stream_errors;
    uint32_t& stream_received = result.stream_bytes_received;
    uint32_t& notifications_taken = result.notifications_taken;
    uint32_t pings = 0;

    auto wall_start = std::chrono::steady_clock::now();
    run(
        [&] {
            StaticQueue_t queue_buffer;
            uint8_t queue_storage[8 * sizeof(Message)];
            state.queue = xQueueCreateStatic(8, sizeof(Message), queue_storage, &queue_buffer);
            StaticStreamBuffer_t stream_buffer;
            uint8_t stream_storage[33];
            // The trigger level of 4 wakes a waiting reader once four bytes are there; with fewer
            // it gets what has arrived when its timeout ends.
            state.stream = xStreamBufferCreateStatic(sizeof(stream_storage), 4, stream_storage, &stream_buffer);

            std::vector<std::unique_ptr<Task>> tasks;
            for(int p = 0; p < kStressProducers; p++) {
                // p is captured by value because the loop changes it before the task first runs;
                // everything else is shared by reference.
                tasks.push_back(std::make_unique<Task>("Producer", 4 + p, [&, p] {
                    uint32_t seed = 17 + p;
                    while(!state.stop) {
                        Message m{static_cast<uint32_t>(p), sent[p]};
                        // The number moves on only after a successful send. If the queue stays
                        // full for the 0 to 3 ticks allowed, the same number is tried again, so a
                        // timeout is not mistaken for a lost message.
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
                    // Continues from what arrived, so one gap is counted once: if 7 comes where 5
                    // was due, that is one error and 8 is expected next.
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
                        // The cast wraps 255 to 0, in step with the sender's counter.
                        expected = static_cast<uint8_t>(data[i] + 1);
                    }
                    stream_received += static_cast<uint32_t>(n);
                    // Pauses of 0 to 2 ticks vary the fill level: 8 bytes give 2 ticks, 3 bytes
                    // none.
                    vTaskDelay(n % 3);
                }
            }));
            tasks.push_back(std::make_unique<Task>("Counter", 8, [&] {
                for(;;) notifications_taken += ulTaskNotifyTakeIndexed(1, pdFALSE, 20);
            }));
            // Must directly follow the Counter's push_back and come before the interrupts are
            // installed, since notify_isr uses this handle.
            state.counter = tasks.back()->handle();
            TaskHandle_t ponger = nullptr;
            tasks.push_back(std::make_unique<Task>("Ponger", 6, [&] {
                for(;;) {
                    uint32_t v = 0;
                    xTaskNotifyWaitIndexed(2, 0, 0xFFFFFFFF, &v, portMAX_DELAY);
                    // Pings are overwritten, not queued, so one that Ponger missed shows here as a
                    // jump of more than one.
                    if(v != pings + 1) order_errors++;
                    pings = v;
                }
            }));
            ponger = tasks.back()->handle();

            install_irq(10, stream_isr, 0x80);
            install_irq(11, notify_isr, 0x60);
            // Periods of 0.7 ms and 1.3 ms are no multiples of the 1 ms tick, so the interrupts
            // keep falling at different points within it.
            periodic(10, 700'000);
            periodic(11, 1'300'000);

            uint32_t ping = 0;
            while(xTaskGetTickCount() < run_ticks) {
                xTaskNotifyIndexed(ponger, 2, ++ping, eSetValueWithOverwrite);
                vTaskDelay(3);
            }
            // Ends the producers and the interrupt chains together; the receiving tasks loop on
            // and empty what is left.
            state.stop = true;
            vTaskDelay(50);  // let the consumers drain
            result.end_tick = xTaskGetTickCount();
            // Catches a last ping that never arrived, which Ponger's own check cannot notice.
            if(pings != ping) order_errors++;
        },
        9);
    result.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    result.stream_bytes_sent = state.stream_bytes_sent;
    result.notifications_given = state.notifications_given;
    result.interrupts = state.isr_runs;
    return result;
}

}  // namespace kernel_test
