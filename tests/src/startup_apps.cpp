// Two small services and two start-up hooks, built into a firmware image of
// their own, that tell the log where and as whom they run.
#include "FreeRTOS.h"
#include "nimo/core/kernel.h"
#include "nimo/core/log.h"
#include "nimo/core/thread.h"
#include "startup_apps.h"
#include "task.h"

namespace {

constexpr const char* kTag = "StartupTest";

[[noreturn]] void serve() {
    NIMO_LOG_I(kTag, "%s runs as %s", pcTaskGetName(nullptr), nimo_thread_get_appid(nimo_thread_get_current_id()));
    for(;;) nimo_delay_tick(NimoWaitForever);
}

void report_hook(int number) {
    NIMO_LOG_I(kTag, "hook %d in %s", number, pcTaskGetName(nullptr));
}

}  // namespace

extern "C" {

int32_t startup_test_service_a(void*) {
    serve();
}

int32_t startup_test_service_b(void*) {
    serve();
}

void startup_test_hook_1(void) {
    report_hook(1);
}

void startup_test_hook_2(void) {
    report_hook(2);
    // Let the services run and the log drain, then end the run.
    nimo_delay_ms(50);
    startup_test_finished();
}

}  // extern "C"
