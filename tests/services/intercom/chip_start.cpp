/*
 * Brings the hardware of a simulated chip up in a fixed order, starts service threads on it, and
 * lets a test follow the outcome. Polling passes its time in the kernel's delay, so it belongs in
 * a running thread. The log and frame helpers only read what the run has gathered so far.
 */
#include "chip_start.h"

#include "core_fixture.h"
#include "nimo/core/kernel.h"
#include "nimo/core/log.h"
#include "nimo_hal/cortex.h"
#include "nimo_hal/dma.h"
#include "nimo_hal/resources.h"
#include "nimo_hal/serial_control.h"
#include "nimo_hal/vectors.h"
#include "sim_cpu.h"
#include "vectors.h"

namespace intercom_test {

namespace {

constexpr uint8_t kInterruptPriority = 5 << 2;

}  // namespace

void start_chip_hardware(std::initializer_list<unsigned> irqs) {
    nimo_hal_cortex_init();
    sim::board::install_vectors(nimo_hal_vectors, NIMO_HAL_VECTOR_COUNT);
    nimo_hal_dma_init_early();
    nimo_hal_resources_init_early();
    nimo_hal_serial_control_init();
    nimo_hal_resources_init();
    for(unsigned irq : irqs) {
        // The priority is set before the interrupt is enabled, so that none can be taken at
        // another one. It goes by exception number, hence the added base; enabling goes by `irq`
        // itself.
        sim::cpu::set_priority(sim::cpu::kIrqBase + irq, kInterruptPriority);
        sim::cpu::enable_irq(irq);
    }
    nimo_log_set_level(NimoLogLevelDebug);
}

void start_service(const char* name, uint32_t stack, NimoThreadCallback body) {
    nimo_thread_start(nimo_thread_alloc_service(name, stack, body, nullptr));
}

bool wait_until(const std::function<bool()>& done, uint32_t timeout_ms) {
    // `done` is tested before the time limit: a timeout of 0 tests once without a delay, a timeout
    // of 2 tests at 0, 1 and 2 ms.
    for(uint32_t waited = 0; !done(); waited++) {
        if(waited == timeout_ms) return false;
        nimo_delay_ms(1);
    }
    return true;
}

size_t log_count(const std::string& text) {
    const std::string& log = core_test::log_output();
    size_t count = 0;
    // Matches do not overlap, since the search resumes behind each one. `text` must not be empty:
    // its length is what moves the search on.
    for(size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) count++;
    return count;
}

bool announced(const HostModel& host, uint8_t channel) {
    for(const ReceivedFrame& frame : host.frames()) {
        // The size is tested before the bytes are read.
        if(frame.channel_id == kMetaChannel && frame.data.size() == 2 && frame.data[0] == 0 &&
           frame.data[1] == channel) {
            return true;
        }
    }
    return false;
}

}  // namespace intercom_test
