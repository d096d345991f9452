// NimoStreamBuffer: a byte stream from one writer to one reader.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "nimo/core/event_loop_link.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct NimoStreamBuffer NimoStreamBuffer;

// Holds `size` bytes; a blocked reader wakes once `trigger_level` bytes are in.
NimoStreamBuffer* nimo_stream_buffer_alloc(size_t size, size_t trigger_level);
void nimo_stream_buffer_free(NimoStreamBuffer* stream_buffer);
// Both return the number of bytes moved; from an interrupt they never wait.
size_t nimo_stream_buffer_send(NimoStreamBuffer* stream_buffer, const void* data, size_t length, uint32_t timeout);
size_t nimo_stream_buffer_receive(NimoStreamBuffer* stream_buffer, void* data, size_t length, uint32_t timeout);
size_t nimo_stream_buffer_bytes_available(NimoStreamBuffer* stream_buffer);
size_t nimo_stream_buffer_spaces_available(NimoStreamBuffer* stream_buffer);

extern const NimoEventLoopContract nimo_stream_buffer_event_loop_contract;

#ifdef __cplusplus
}
#endif
