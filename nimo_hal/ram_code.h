// Code that must not run from flash: interrupt handlers, and whatever runs
// while the flash clock changes. The simulated board has no flash to leave.
#pragma once

#if defined(TESSARIN_SIM_BOARD)
#define NIMO_HAL_RAM_CODE
#else
#define NIMO_HAL_RAM_CODE __attribute__((section(".ram_code"), noinline))
#endif
