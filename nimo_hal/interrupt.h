// The interrupt manager: handlers of the managed interrupts (the four timers
// and the encoder), their priorities, and the time spent in interrupts.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    NimoHalInterruptIdTimer0 = 0,
    NimoHalInterruptIdTimer1 = 1,
    NimoHalInterruptIdTimer2 = 2,
    NimoHalInterruptIdTimer3 = 3,
    NimoHalInterruptIdQEI = 4,
    NimoHalInterruptIdMax = 5,
} NimoHalInterruptId;

// Hardware pre-emption priority = 10 - priority.
typedef enum : int8_t {
    NimoHalInterruptPriorityLowest = -3,
    NimoHalInterruptPriorityLower = -2,
    NimoHalInterruptPriorityLow = -1,
    NimoHalInterruptPriorityNormal = 0,
    NimoHalInterruptPriorityHigh = 1,
    NimoHalInterruptPriorityHigher = 2,
    NimoHalInterruptPriorityHighest = 3,
    // Above the kernel's interrupt mask: its handler must not call the kernel.
    NimoHalInterruptPriorityKamiSama = 6,
} NimoHalInterruptPriority;

typedef void (*NimoHalInterruptISR)(void* context);

// Priorities of the kernel's exceptions and the fault handlers on.
void nimo_hal_interrupt_init(void);

// The chip interrupt of a managed one.
uint32_t nimo_hal_interrupt_irqn(NimoHalInterruptId id);

// Installs `isr` with Normal priority, or removes the handler when `isr` is null.
void nimo_hal_interrupt_set_isr(NimoHalInterruptId id, NimoHalInterruptISR isr, void* context);
// Installs `isr` (which must not be installed yet) with `priority` and enables
// the interrupt; a null `isr` disables it and drops whatever is pending.
void nimo_hal_interrupt_set_isr_ex(NimoHalInterruptId id, NimoHalInterruptPriority priority, NimoHalInterruptISR isr,
                                   void* context);

// Cycles spent in managed interrupts and the tick since reset, in the unit of
// the kernel's run-time counters; wraps like them.
uint32_t nimo_hal_interrupt_get_time_in_isr_total(void);

// Name of the vector of an exception number, or null for one without a name.
const char* nimo_hal_interrupt_get_name(uint32_t exception_number);

#ifdef __cplusplus
}
#endif
