// NimoEventFlag: 24 bits that threads wait on, any or all of them.
#pragma once

#include <stdint.h>

#include "nimo/core/common.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct NimoEventFlag NimoEventFlag;

NimoEventFlag* nimo_event_flag_alloc(void);
void nimo_event_flag_free(NimoEventFlag* flag);
// Both return a word of flags, or an error result (NimoFlag) with bit 31 set.
// From an interrupt the change is carried out later by the kernel's timer task.
uint32_t nimo_event_flag_set(NimoEventFlag* flag, uint32_t flags);
uint32_t nimo_event_flag_clear(NimoEventFlag* flag, uint32_t flags);
// `options`: NimoFlagWaitAny or NimoFlagWaitAll, optionally with NimoFlagNoClear.
// Returns the word as the wait ended, before the flags waited for were cleared.
uint32_t nimo_event_flag_wait(NimoEventFlag* flag, uint32_t flags, uint32_t options, uint32_t timeout);

#ifdef __cplusplus
}
#endif
