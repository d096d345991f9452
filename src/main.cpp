// Reset entry of the firmware.
#include "applications.h"
#include "nimo/core/check.h"
#include "nimo/core/log.h"
#include "nimo/core/nimo.h"
#include "nimo_hal/nimo_hal.h"

namespace {

// Prepares the core and the early hardware, creates the Init thread that does the remaining
// start-up, and enters the kernel.
constexpr uint32_t kInitStackSize = 2048;

}  // namespace

int main(void) {
    nimo_init();
    nimo_log_set_level(NimoLogLevelDebug);
    nimo_hal_init_early();
    NimoThread* init = nimo_thread_alloc_ex("Init", kInitStackSize, init_task, nullptr);
    nimo_thread_start(init);
    nimo_run();
    // Reached only if nimo_run() returns.
    nimo_crash("Kernel is Dead");
}
