// The firmware's memory: the C library's and the kernel's allocation functions
// all end in one heap that never returns null, plus a pool for memory that
// lives for ever. Figures for the diagnostic commands and the crash dump.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Kernel heap interface, served by the same heap.
void* pvPortMalloc(size_t size);
void vPortFree(void* ptr);
size_t xPortGetTotalHeapSize(void);
size_t xPortGetFreeHeapSize(void);
size_t xPortGetMinimumEverFreeHeapSize(void);

size_t memmgr_get_total_heap(void);
size_t memmgr_get_free_heap(void);
size_t memmgr_get_minimum_free_heap(void);

size_t memmgr_pool_get_free(void);
size_t memmgr_pool_get_max_block(void);
// Memory that is never freed: from the pool when it can serve, else from the heap.
void* memmgr_alloc_from_pool(size_t size);

#ifdef __cplusplus
}
#endif
