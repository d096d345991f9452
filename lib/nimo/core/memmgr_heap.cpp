// The heap: first fit over an address-ordered free list with immediate
// coalescing. Block headers keep the chip's layout, 32-bit addresses included,
// so that a memory dump reads the same on every board.
#include "nimo/core/memmgr_heap.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "FreeRTOS.h"
#include "containers/dict.h"
#include "cortex_m.h"
#include "nimo/core/check.h"
#include "nimo/core/memmgr.h"
#include "nimo_hal/memory.h"
#include "task.h"

namespace {

struct BlockLink_t {
    uint32_t pxNextFreeBlock;  // next free block in address order; 0 while allocated
    uint32_t xBlockSize;       // header included; xBlockAllocatedBit while allocated
};

constexpr size_t kByteAlignment = 8;
constexpr size_t kHeaderSize = sizeof(BlockLink_t);
// A smaller remainder would be a header with hardly any room behind it.
constexpr size_t kMinimumBlockSize = kHeaderSize * 2;
constexpr uint32_t xBlockAllocatedBit = 0x80000000u;

BlockLink_t xStart;
BlockLink_t* pxEnd;
size_t xFreeBytesRemaining;
size_t xMinimumEverFreeBytesRemaining;
const NimoHalMemoryRegion* heap_region;

// Block address → block size needed by the request.
using AllocationDict = nimo::Dict<uint32_t, uint32_t>;
// Thread id → its allocations.
using ThreadDict = nimo::Dict<uint32_t, AllocationDict*>;

// Never destroyed: the heap outlives every other part of the firmware.
union ThreadDictStorage {
    ThreadDict dict;
    constexpr ThreadDictStorage() : dict() {}
    ~ThreadDictStorage() {}
};
constinit ThreadDictStorage memmgr_heap_thread_dict;
// Non-zero while the accounting itself allocates: those blocks are not the thread's.
uint32_t memmgr_heap_thread_trace_depth;

// Allocation may block on nothing: holding off other threads is enough, and
// keeps interrupts running.
class SchedulerLock {
public:
    SchedulerLock() { vTaskSuspendAll(); }
    ~SchedulerLock() { xTaskResumeAll(); }
    SchedulerLock(const SchedulerLock&) = delete;
    SchedulerLock& operator=(const SchedulerLock&) = delete;
};

uint32_t address_of(const void* pointer) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

BlockLink_t* block_at(uint32_t address) {
    return reinterpret_cast<BlockLink_t*>(static_cast<uintptr_t>(address));
}

BlockLink_t* next_free(const BlockLink_t* block) {
    return block_at(block->pxNextFreeBlock);
}

uint8_t* bytes_of(BlockLink_t* block) {
    return reinterpret_cast<uint8_t*>(block);
}

BlockLink_t* header_of(const void* ptr) {
    return reinterpret_cast<BlockLink_t*>(const_cast<uint8_t*>(static_cast<const uint8_t*>(ptr)) - kHeaderSize);
}

bool is_allocated(const BlockLink_t* block) {
    return (block->xBlockSize & xBlockAllocatedBit) != 0 && block->pxNextFreeBlock == 0;
}

uint32_t thread_key(const void* thread_id) {
    return address_of(thread_id);
}

void heap_init() {
    heap_region = nimo_hal_memory_get_region(NimoHalMemoryRegionIdHeap);
    nimo_check(heap_region);
    uintptr_t start = reinterpret_cast<uintptr_t>(heap_region->start);
    uintptr_t aligned_start = (start + kByteAlignment - 1) & ~(kByteAlignment - 1);
    size_t size = heap_region->size_bytes - (aligned_start - start);
    // Headers hold 32-bit addresses.
    nimo_check(static_cast<uint64_t>(aligned_start) + size <= 0x100000000ull);

    uintptr_t end = (aligned_start + size - kHeaderSize) & ~(kByteAlignment - 1);
    pxEnd = reinterpret_cast<BlockLink_t*>(end);
    pxEnd->xBlockSize = 0;
    pxEnd->pxNextFreeBlock = 0;

    BlockLink_t* first = reinterpret_cast<BlockLink_t*>(aligned_start);
    first->xBlockSize = static_cast<uint32_t>(end - aligned_start);
    first->pxNextFreeBlock = address_of(pxEnd);
    xStart.pxNextFreeBlock = address_of(first);
    xStart.xBlockSize = 0;

    xFreeBytesRemaining = first->xBlockSize;
    xMinimumEverFreeBytesRemaining = first->xBlockSize;
}

void insert_free_block(BlockLink_t* block) {
    BlockLink_t* iterator = &xStart;
    while(iterator->pxNextFreeBlock < address_of(block)) iterator = next_free(iterator);

    if(iterator != &xStart && bytes_of(iterator) + iterator->xBlockSize == bytes_of(block)) {
        iterator->xBlockSize += block->xBlockSize;
        block = iterator;
    }

    BlockLink_t* following = next_free(iterator);
    if(following != pxEnd && bytes_of(block) + block->xBlockSize == bytes_of(following)) {
        block->xBlockSize += following->xBlockSize;
        block->pxNextFreeBlock = following->pxNextFreeBlock;
    } else {
        block->pxNextFreeBlock = address_of(following);
    }

    if(iterator != block) iterator->pxNextFreeBlock = address_of(block);
}

// Size of the block that serves `size`, or 0 when no block can.
size_t needed_block_size(size_t size) {
    // Bounded by the free bytes first, so that adding the header cannot overflow.
    if(size == 0 || (size & xBlockAllocatedBit) != 0 || size > xFreeBytesRemaining) return 0;
    size_t needed = (size + kHeaderSize + kByteAlignment - 1) & ~(kByteAlignment - 1);
    return needed <= xFreeBytesRemaining ? needed : 0;
}

// First fit; null when no free block is large enough.
BlockLink_t* take_block(size_t needed) {
    BlockLink_t* previous = &xStart;
    BlockLink_t* block = next_free(previous);
    while(block->xBlockSize < needed && block->pxNextFreeBlock != 0) {
        previous = block;
        block = next_free(block);
    }
    if(block == pxEnd) return nullptr;

    previous->pxNextFreeBlock = block->pxNextFreeBlock;
    if(block->xBlockSize - needed > kMinimumBlockSize) {
        BlockLink_t* remainder = reinterpret_cast<BlockLink_t*>(bytes_of(block) + needed);
        configASSERT((reinterpret_cast<uintptr_t>(remainder) & (kByteAlignment - 1)) == 0);
        remainder->xBlockSize = static_cast<uint32_t>(block->xBlockSize - needed);
        block->xBlockSize = static_cast<uint32_t>(needed);
        insert_free_block(remainder);
    }

    xFreeBytesRemaining -= block->xBlockSize;
    if(xFreeBytesRemaining < xMinimumEverFreeBytesRemaining) {
        xMinimumEverFreeBytesRemaining = xFreeBytesRemaining;
    }
    block->xBlockSize |= xBlockAllocatedBit;
    block->pxNextFreeBlock = 0;
    return block;
}

// The allocations of the running thread, when it is traced and the accounting
// is not allocating for itself.
AllocationDict* traced_allocations() {
    TaskHandle_t task = xTaskGetCurrentTaskHandle();
    if(task == nullptr || memmgr_heap_thread_trace_depth != 0) return nullptr;
    AllocationDict** allocations = memmgr_heap_thread_dict.dict.find(thread_key(task));
    return allocations ? *allocations : nullptr;
}

void trace_malloc(void* ptr, size_t needed) {
    AllocationDict* allocations = traced_allocations();
    if(allocations == nullptr) return;
    memmgr_heap_thread_trace_depth++;
    allocations->set(address_of(ptr), static_cast<uint32_t>(needed));
    memmgr_heap_thread_trace_depth--;
}

void trace_free(void* ptr) {
    AllocationDict* allocations = traced_allocations();
    if(allocations == nullptr) return;
    memmgr_heap_thread_trace_depth++;
    allocations->erase(address_of(ptr));
    memmgr_heap_thread_trace_depth--;
}

bool inside_heap_region(const void* ptr) {
    if(heap_region == nullptr) return false;
    uintptr_t start = reinterpret_cast<uintptr_t>(heap_region->start);
    uintptr_t address = reinterpret_cast<uintptr_t>(ptr);
    return address >= start && address - start < heap_region->size_bytes;
}

// The header of a block in use; anything else is a broken heap or a wild pointer.
BlockLink_t* allocated_header_of(const void* ptr) {
    // Checked before the header is read: a pointer from elsewhere may have none.
    nimo_assert(inside_heap_region(ptr));
    BlockLink_t* block = header_of(ptr);
    configASSERT(is_allocated(block));
    return block;
}

struct FreeBlock {
    const void* header;
    uint32_t size;
};

// Copies up to `capacity` free blocks; returns how many there are.
size_t snapshot_free_blocks(FreeBlock* blocks, size_t capacity) {
    SchedulerLock lock;
    size_t count = 0;
    for(BlockLink_t* block = next_free(&xStart); block != pxEnd; block = next_free(block), count++) {
        if(count < capacity) blocks[count] = {block, block->xBlockSize};
    }
    return count;
}

// The heap holds off other threads, not interrupts: handlers must not use it.
void check_not_in_isr() {
    nimo_check(cm_get_ipsr() == 0, "memmgt in ISR");
}

}  // namespace

extern "C" {

void* pvPortMalloc(size_t size) {
    check_not_in_isr();
    BlockLink_t* block = nullptr;
    {
        SchedulerLock lock;
        if(pxEnd == nullptr) heap_init();
        size_t needed = needed_block_size(size);
        if(needed != 0) block = take_block(needed);
        if(block != nullptr) trace_malloc(bytes_of(block) + kHeaderSize, needed);
    }
    configASSERT((reinterpret_cast<uintptr_t>(block) & (kByteAlignment - 1)) == 0);
    if(block == nullptr) nimo_crash(size == 0 ? "malloc(0)" : "out of memory");
    void* ptr = bytes_of(block) + kHeaderSize;
    memset(ptr, 0, size);
    return ptr;
}

void vPortFree(void* ptr) {
    check_not_in_isr();
    if(ptr == nullptr) return;
    BlockLink_t* block = allocated_header_of(ptr);
    block->xBlockSize &= ~xBlockAllocatedBit;

    SchedulerLock lock;
    nimo_assert(block->xBlockSize >= kHeaderSize);
    nimo_assert(block->xBlockSize - kHeaderSize < heap_region->size_bytes);
    xFreeBytesRemaining += block->xBlockSize;
    trace_free(ptr);
    memset(ptr, 0, block->xBlockSize - kHeaderSize);
    insert_free_block(block);
}

size_t memmgr_heap_get_block_payload(const void* ptr) {
    return (allocated_header_of(ptr)->xBlockSize & ~xBlockAllocatedBit) - kHeaderSize;
}

size_t xPortGetTotalHeapSize(void) {
    return nimo_hal_memory_get_region(NimoHalMemoryRegionIdHeap)->size_bytes;
}

size_t xPortGetFreeHeapSize(void) {
    return xFreeBytesRemaining;
}

size_t xPortGetMinimumEverFreeHeapSize(void) {
    return xMinimumEverFreeBytesRemaining;
}

size_t memmgr_heap_get_max_free_block(void) {
    SchedulerLock lock;
    size_t largest = 0;
    for(BlockLink_t* block = next_free(&xStart); block != pxEnd; block = next_free(block)) {
        if(block->xBlockSize > largest) largest = block->xBlockSize;
    }
    return largest;
}

void memmgr_heap_printf_free_blocks(void) {
    // Printing may block, so it works on a copy taken with the scheduler held.
    size_t capacity = snapshot_free_blocks(nullptr, 0) + 1;
    FreeBlock* blocks = static_cast<FreeBlock*>(malloc(capacity * sizeof(FreeBlock)));
    size_t count;
    while((count = snapshot_free_blocks(blocks, capacity)) > capacity) {
        capacity = count + 1;
        blocks = static_cast<FreeBlock*>(realloc(blocks, capacity * sizeof(FreeBlock)));
    }
    for(size_t i = 0; i < count; i++) {
        printf("A %p S %lu\r\n", blocks[i].header, static_cast<unsigned long>(blocks[i].size));
    }
    free(blocks);
}

void memmgr_heap_enable_thread_trace(NimoThreadId thread_id) {
    SchedulerLock lock;
    ThreadDict& threads = memmgr_heap_thread_dict.dict;
    nimo_check(threads.find(thread_key(thread_id)) == nullptr);
    memmgr_heap_thread_trace_depth++;
    threads.set(thread_key(thread_id), new AllocationDict());
    memmgr_heap_thread_trace_depth--;
}

void memmgr_heap_disable_thread_trace(NimoThreadId thread_id) {
    SchedulerLock lock;
    ThreadDict& threads = memmgr_heap_thread_dict.dict;
    AllocationDict** allocations = threads.find(thread_key(thread_id));
    nimo_check(allocations != nullptr);
    memmgr_heap_thread_trace_depth++;
    delete *allocations;
    threads.erase(thread_key(thread_id));
    memmgr_heap_thread_trace_depth--;
}

size_t memmgr_heap_get_thread_memory(NimoThreadId thread_id) {
    SchedulerLock lock;
    AllocationDict** allocations = memmgr_heap_thread_dict.dict.find(thread_key(thread_id));
    if(allocations == nullptr) return MEMMGR_HEAP_UNKNOWN;
    size_t held = 0;
    // A block another thread freed stays recorded; its header tells.
    (*allocations)->for_each([&held](uint32_t address, uint32_t size) {
        if(is_allocated(header_of(block_at(address)))) held += size;
    });
    return held;
}

}  // extern "C"
