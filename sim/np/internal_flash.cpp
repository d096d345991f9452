// The internal flash's driver calls, on the board's flash model. Erase and
// program take the flash's time: whole ticks of it the calling task sleeps,
// the rest it waits on the flash's busy bit; reads take the bus transfer.
#include <thread>

#include "FreeRTOS.h"
#include "internal_flash.h"
#include "sim_cpu.h"
#include "sl_internal_flash.h"
#include "task.h"

namespace sim::np {

namespace {

constexpr uint64_t kPageEraseNs = 30'000'000;
constexpr uint64_t kWordProgramNs = 20'000;
constexpr uint64_t kWordReadNs = 100;
constexpr uint64_t kTickNs = 1'000'000'000ull / configTICK_RATE_HZ;

board::InternalFlash* flash_at(uint32_t address) {
    return dynamic_cast<board::InternalFlash*>(board::device_at(address));
}

bool task_may_sleep() {
    return xTaskGetSchedulerState() == taskSCHEDULER_RUNNING && cpu::ipsr() == 0 && !cpu::primask();
}

void busy_wait(uint64_t ns) {
    if(cpu::options().time == cpu::TimeMode::Virtual) {
        cpu::advance_ns(ns);
    } else {
        std::this_thread::sleep_for(std::chrono::nanoseconds(ns));
    }
}

void take_time(uint64_t ns) {
    uint64_t end = cpu::now_ns() + ns;
    if(ns >= kTickNs && task_may_sleep()) vTaskDelay(static_cast<TickType_t>(ns / kTickNs));
    uint64_t now = cpu::now_ns();
    if(now < end) busy_wait(end - now);
    // What fell due meanwhile (a chip reset after a power cut among them) happens now.
    cpu::step();
}

sl_status_t status_of(board::InternalFlash::Result result) {
    switch(result) {
    case board::InternalFlash::Result::Ok:
        return SL_STATUS_OK;
    case board::InternalFlash::Result::OutOfRange:
        return SL_STATUS_INVALID_PARAMETER;
    case board::InternalFlash::Result::BitSet:
        return SL_STATUS_FLASH_PROGRAM_FAILED;
    case board::InternalFlash::Result::PoweredOff:
        break;
    }
    return SL_STATUS_FAIL;
}

}  // namespace

}  // namespace sim::np

extern "C" {

sl_status_t sl_internal_flash_erase_page(uint32_t address) {
    auto* flash = sim::np::flash_at(address);
    if(flash == nullptr) return SL_STATUS_INVALID_PARAMETER;
    auto result = flash->erase_page(address);
    if(result == sim::board::InternalFlash::Result::Ok) sim::np::take_time(sim::np::kPageEraseNs);
    return sim::np::status_of(result);
}

sl_status_t sl_internal_flash_program(uint32_t address, const uint32_t* words, size_t count) {
    auto* flash = sim::np::flash_at(address);
    if(flash == nullptr || (words == nullptr && count > 0)) return SL_STATUS_INVALID_PARAMETER;
    uint64_t before = flash->programmed_words();
    auto result = flash->program(address, {words, count});
    sim::np::take_time((flash->programmed_words() - before) * sim::np::kWordProgramNs);
    return sim::np::status_of(result);
}

sl_status_t sl_internal_flash_read(uint32_t address, void* buffer, size_t length) {
    auto* flash = sim::np::flash_at(address);
    if(flash == nullptr || (buffer == nullptr && length > 0)) return SL_STATUS_INVALID_PARAMETER;
    auto result = flash->read(address, {static_cast<uint8_t*>(buffer), length});
    if(result == sim::board::InternalFlash::Result::Ok) sim::np::busy_wait((length + 3) / 4 * sim::np::kWordReadNs);
    return sim::np::status_of(result);
}

}  // extern "C"
