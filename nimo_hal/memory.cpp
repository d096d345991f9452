#include "nimo_hal/memory.h"

#include "nimo/core/check.h"

// Placed by the linker between the zero-initialised data and the main stack.
extern "C" char __heap_start__[], __heap_end__[];

namespace {

NimoHalMemoryRegion heap_region;

}  // namespace

extern "C" {

void nimo_hal_memory_init(void) {}

// This board has no pool: memory that lives for ever comes from the heap.
void* nimo_hal_memory_alloc(size_t) {
    return nullptr;
}

size_t nimo_hal_memory_get_free(void) {
    return 0;
}

size_t nimo_hal_memory_max_pool_block(void) {
    return 0;
}

const NimoHalMemoryRegion* nimo_hal_memory_get_region(uint32_t index) {
    nimo_check(index == NimoHalMemoryRegionIdHeap);
    uintptr_t start = reinterpret_cast<uintptr_t>(__heap_start__);
    heap_region = {__heap_start__, static_cast<size_t>(reinterpret_cast<uintptr_t>(__heap_end__) - start)};
    return &heap_region;
}

NimoHalMemoryHeapTrackMode nimo_hal_memory_get_heap_track_mode(void) {
    return NimoHalMemoryHeapTrackModeNone;
}

bool nimo_hal_memory_stack_watermark_is_estimate(void) {
#if defined(TESSARIN_SIM_BOARD)
    return true;
#else
    return false;
#endif
}

}  // extern "C"
