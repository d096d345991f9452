// NimoSemaphore: a binary or counting kernel semaphore an event loop can watch.
#pragma once

#include <stdint.h>

#include "nimo/core/common.h"
#include "nimo/core/event_loop_link.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct NimoSemaphore NimoSemaphore;

// A maximum of 1 makes a binary semaphore.
NimoSemaphore* nimo_semaphore_alloc(uint32_t max_count, uint32_t initial_count);
void nimo_semaphore_free(NimoSemaphore* semaphore);
// From an interrupt only with timeout 0.
NimoStatus nimo_semaphore_acquire(NimoSemaphore* semaphore, uint32_t timeout);
NimoStatus nimo_semaphore_release(NimoSemaphore* semaphore);
uint32_t nimo_semaphore_get_count(NimoSemaphore* semaphore);
// How many releases the semaphore still takes before it is at its maximum.
uint32_t nimo_semaphore_get_space(NimoSemaphore* semaphore);

extern const NimoEventLoopContract nimo_semaphore_event_loop_contract;

#ifdef __cplusplus
}
#endif
