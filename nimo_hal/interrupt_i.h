// What the interrupt vectors need of the interrupt manager.
#pragma once

#include <stdint.h>

#include "nimo_hal/interrupt.h"

// Calls the handler of a managed interrupt; one without a handler is fatal.
void nimo_hal_interrupt_run(NimoHalInterruptId id);
void nimo_hal_interrupt_add_time(uint32_t cycles);
