// The "Init" thread: brings up the hardware, the log, the services and the hooks.
#include "applications.h"
#include "nimo/core/log.h"
#include "nimo/core/nimo.h"
#include "nimo_hal/nimo_hal.h"
#include "nimo_hal/serial_control.h"

namespace {

// Brings the firmware up in a fixed order: hardware, then the log port at this rate, then the
// services in table order, then the start-up hooks. The hooks therefore run after every service
// thread has been started.
constexpr uint32_t kLogBaudRate = 230400;

void start_service(const VardelInternalApplication& row) {
    NIMO_LOG_D("SvcStartup", "Starting service %s", row.name);
    NimoThread* thread = nimo_thread_alloc_service(row.name, row.stack_size, row.app, nullptr);
    // Set before the start, so the thread does not begin running without its appid.
    nimo_thread_set_appid(thread, row.appid);
    nimo_thread_start(thread);
}

}  // namespace

extern "C" {

void vardel_init_services(void) {
    NIMO_LOG_I("SvcStartup", "Starting %d services", static_cast<int>(VARDEL_SERVICES_COUNT));
    for(size_t i = 0; i < VARDEL_SERVICES_COUNT; i++) start_service(VARDEL_SERVICES[i]);
    NIMO_LOG_I("SvcStartup", "Running %d startup hooks", static_cast<int>(VARDEL_ON_SYSTEM_START_COUNT));
    // Hooks run in turn on the Init thread, so one that blocks holds up the rest.
    for(size_t i = 0; i < VARDEL_ON_SYSTEM_START_COUNT; i++) VARDEL_ON_SYSTEM_START[i]();
}

int32_t init_task(void*) {
    nimo_hal_init();
    nimo_hal_serial_control_set_logging_config(NimoHalSerialIdUlpuart, kLogBaudRate);
    vardel_init_services();
    nimo_background();
}

}  // extern "C"
