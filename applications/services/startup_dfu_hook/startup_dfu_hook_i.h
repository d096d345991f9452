#pragma once

#include "applications/services/startup_dfu_hook/startup_dfu_hook.h"

constexpr char kStartupDfuHookTag[] = "StartupDfuHook";

// The hook thread's body; its argument is the input service.
int32_t startup_dfu_hook_thread(void* context);
