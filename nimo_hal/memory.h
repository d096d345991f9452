// The chip's memory as the system core sees it: the heap region, the pool of
// never-freed memory and the heap-tracking mode of this board.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    void* start;
    size_t size_bytes;
} NimoHalMemoryRegion;

typedef enum : uint32_t {
    NimoHalMemoryRegionIdHeap = 0,
} NimoHalMemoryRegionId;

typedef enum : uint8_t {
    NimoHalMemoryHeapTrackModeNone = 0,
    NimoHalMemoryHeapTrackModeMain = 1,
    NimoHalMemoryHeapTrackModeTree = 2,
    NimoHalMemoryHeapTrackModeAll = 3,
} NimoHalMemoryHeapTrackMode;

void nimo_hal_memory_init(void);
// Memory that is never given back; null when the pool cannot serve `size`.
void* nimo_hal_memory_alloc(size_t size);
size_t nimo_hal_memory_get_free(void);
size_t nimo_hal_memory_max_pool_block(void);
const NimoHalMemoryRegion* nimo_hal_memory_get_region(uint32_t index);
NimoHalMemoryHeapTrackMode nimo_hal_memory_get_heap_track_mode(void);
// Whether the kernel's stack watermarks are estimates: the simulated board runs
// tasks on host stacks, whose frames are not the chip's.
bool nimo_hal_memory_stack_watermark_is_estimate(void);

#ifdef __cplusplus
}
#endif
