// Bring-up of the system core.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Initialises the system core before the scheduler starts.
void nimo_init(void);
// Starts the scheduler; returns only if the kernel fails.
void nimo_run(void);
// The endless background work of the "Init" thread: reaping finished threads.
[[noreturn]] void nimo_background(void);

#ifdef __cplusplus
}
#endif
