// Shows on the status light that the device is held in firmware-update mode:
// the Start key held at start-up while the host link is not in sync.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    StartupDfuHookStateDfuWarn = 0,
    StartupDfuHookStateDfuEnter = 1,
    StartupDfuHookStateAbort = 2,
    StartupDfuHookStateExit = 3,
} StartupDfuHookState;

typedef enum : uint32_t {
    StartupDfuHookFlagStartRelease = 1,
    StartupDfuHookFlagIntercomSync = 2,
    StartupDfuHookFlagAny = 3,
} StartupDfuHookFlag;

// Start-up hook, in the start-up thread.
void startup_dfu_hook_on_system_start(void);

#ifdef __cplusplus
}
#endif
