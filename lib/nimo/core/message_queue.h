// NimoMessageQueue: fixed-size messages, copied in at the back and out at the front.
#pragma once

#include <stdint.h>

#include "nimo/core/common.h"
#include "nimo/core/event_loop_link.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct NimoMessageQueue NimoMessageQueue;

NimoMessageQueue* nimo_message_queue_alloc(uint32_t msg_count, uint32_t msg_size);
void nimo_message_queue_free(NimoMessageQueue* queue);
// From an interrupt or with interrupts masked only with timeout 0.
NimoStatus nimo_message_queue_put(NimoMessageQueue* queue, const void* msg, uint32_t timeout);
NimoStatus nimo_message_queue_get(NimoMessageQueue* queue, void* msg, uint32_t timeout);
uint32_t nimo_message_queue_get_count(NimoMessageQueue* queue);
uint32_t nimo_message_queue_get_space(NimoMessageQueue* queue);
// Drops every message; not from an interrupt.
NimoStatus nimo_message_queue_reset(NimoMessageQueue* queue);

extern const NimoEventLoopContract nimo_message_queue_event_loop_contract;

#ifdef __cplusplus
}
#endif
