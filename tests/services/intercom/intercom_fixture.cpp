/*
 * Runs a test body on a simulated chip whose intercom service talks to the host model. The
 * simulated blocks are mapped once per test; each run then resets the devices, the host and the
 * recorded events, sets up interrupts and DMA, starts the service, and calls the body once the
 * service's record is open. The helpers wait by letting virtual time pass, so they belong inside a
 * body, while the host's frames and the events can still be read after the run.
 */
#include "intercom_fixture.h"

#include <cstdio>

#include "bus.h"
#include "core_fixture.h"
#include "nimo/core/kernel.h"
#include "nimo/core/log.h"
#include "nimo/core/record.h"
#include "nimo_hal/chip/irq.h"
#include "nimo_hal/cortex.h"
#include "nimo_hal/chip/uart.h"
#include "nimo_hal/dma.h"
#include "nimo_hal/serial_control.h"
#include "nimo_hal/vectors.h"
#include "sim_cpu.h"

namespace intercom_test {

namespace {

constexpr uint8_t kInterruptPriority = 5 << 2;
constexpr uint32_t kServiceStackSize = 2048;
constexpr uint32_t kFirstSyncTimeoutMs = 200;

void install(unsigned irq, sim::cpu::Handler handler) {
    // Handler and priority are in place before the interrupt is enabled, so one that is already
    // pending finds them. The first two calls count from the start of the vector table, hence
    // kIrqBase; enable_irq takes the bare number.
    sim::cpu::set_handler(sim::cpu::kIrqBase + irq, handler);
    sim::cpu::set_priority(sim::cpu::kIrqBase + irq, kInterruptPriority);
    sim::cpu::enable_irq(irq);
}

// What the hardware start-up gives the link: cycle counter, DMA, pin interrupts, serial control.
void start_hardware() {
    nimo_hal_cortex_init();
    install(UDMA0_IRQn, UDMA0_IRQHandler);
    install(ULP_EGPIO_PIN_IRQn, ULP_EGPIO_PIN_IRQHandler);
    install(ULP_EGPIO_GROUP_IRQn, ULP_EGPIO_GROUP_IRQHandler);
    nimo_hal_dma_init_early();
    nimo_hal_serial_control_init();
    nimo_log_set_level(NimoLogLevelDebug);
}

void record_event(const void* message, void* context) {
    static_cast<std::vector<IntercomEvent>*>(context)->push_back(*static_cast<const IntercomEvent*>(message));
}

}  // namespace

void Received::callback(const uint8_t* data, size_t data_size, void* context) {
    static_cast<Received*>(context)->payloads.emplace_back(data, data + data_size);
}

// The host registers callbacks on the UART and the pins as it is built, so both are declared
// before it; destruction in reverse order lets it unregister while they still exist.
IntercomTest::IntercomTest() : usart0("USART0", uart::USART0_BASE, USART0_IRQn), host(usart0, pins) {}

void IntercomTest::SetUp() {
    core.map();
    pins.map();
    clocks.map();
    dma.map();
    usart0.map();
    sim::board::connect_dma(usart0, dma, NimoHalDmaChannelSrcUsart0, NimoHalDmaChannelDstUsart0);
}

void IntercomTest::TearDown() {
    if(HasFailure()) std::fprintf(stderr, "log of the failed run:\n%s\n", core_test::log_output().c_str());
    sim::board::unmap_all();
}

void IntercomTest::run(const std::function<void()>& body) {
    sim::board::reset_devices();
    host.reset();
    events.clear();
    intercom = nullptr;
    core_test::run([&] {
        start_hardware();
        NimoThread* service = nimo_thread_alloc_service("IntercomSrv", kServiceStackSize, intercom_srv, nullptr);
        nimo_thread_start(service);
        intercom = static_cast<Intercom*>(nimo_record_open(INTERCOM_RECORD));
        nimo_pubsub_subscribe(intercom_get_pubsub(intercom), record_event, &events);
        body();
    });
}

void IntercomTest::run_synced(const std::function<void()>& body) {
    run([&] {
        // This is the host's view: it has the device's 0xAA, while the device may still be
        // settling. A failed ASSERT leaves this lambda, so the body is skipped.
        ASSERT_TRUE(wait_until([&] { return host.synced(); }, kFirstSyncTimeoutMs));
        body();
    });
}

bool IntercomTest::wait_until(const std::function<bool()>& done, uint32_t timeout_ms) {
    // The condition is tested before each delay: a timeout of 10 means up to 11 tests and 10 ms,
    // and a timeout of 0 tests once.
    for(uint32_t waited = 0; !done(); waited++) {
        if(waited == timeout_ms) return false;
        nimo_delay_ms(1);
    }
    return true;
}

IntercomChannel* IntercomTest::open_both_ways(IntercomChannelId id, Received* received) {
    const size_t before = host.frames().size();
    IntercomChannel* channel = intercom_channel_open(intercom, id, received ? Received::callback : nullptr, received);
    // Counts on no other frame reaching the host meanwhile. EXPECT is used because ASSERT cannot
    // return from a function that has a result.
    EXPECT_TRUE(wait_until([&] { return host.frames().size() == before + 1; }, 100)) << "no ready frame";
    host.send(make_ready(id));
    EXPECT_TRUE(intercom_channel_await_peer_ready(channel, 100)) << "the host's ready frame did not arrive";
    return channel;
}

std::vector<ReceivedFrame> IntercomTest::host_frames_on(uint8_t channel_id) const {
    std::vector<ReceivedFrame> found;
    for(const ReceivedFrame& frame : host.frames()) {
        if(frame.channel_id == channel_id) found.push_back(frame);
    }
    return found;
}

size_t IntercomTest::log_count(const std::string& text) {
    const std::string& log = core_test::log_output();
    size_t count = 0;
    // The search resumes behind each match, so overlapping matches count once; `text` must not be
    // empty, or the position would not advance.
    for(size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) count++;
    return count;
}

std::string error_line(const char* tag, const char* message) {
    return std::string("[E][") + tag + "] \033[0m" + message + "\r\n";
}

}  // namespace intercom_test
