// Inside view of the heap: its free blocks and the heap held by each traced thread.
#pragma once

#include <stddef.h>

#include "thread.h"

#ifdef __cplusplus
extern "C" {
#endif

// What memmgr_heap_get_thread_memory reports for a thread that is not traced.
#define MEMMGR_HEAP_UNKNOWN ((size_t)0xFFFFFFFFu)

void memmgr_heap_enable_thread_trace(NimoThreadId thread_id);
void memmgr_heap_disable_thread_trace(NimoThreadId thread_id);
// Bytes the thread allocated and still holds, block headers included.
size_t memmgr_heap_get_thread_memory(NimoThreadId thread_id);

// Bytes usable behind an allocated block's header (at least what was asked for).
size_t memmgr_heap_get_block_payload(const void* ptr);

// Largest free block, header included.
size_t memmgr_heap_get_max_free_block(void);
// One line per free block, lowest address first, on the caller's standard output.
void memmgr_heap_printf_free_blocks(void);

#ifdef __cplusplus
}
#endif
