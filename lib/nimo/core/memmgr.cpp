// Every allocation function the firmware can reach, the C library's and C++'s,
// served by the one heap.
#include "nimo/core/memmgr.h"

#include <stdlib.h>
#include <string.h>

#include <new>

#include "nimo/core/check.h"
#include "nimo/core/memmgr_heap.h"
#include "nimo_hal/memory.h"

struct _reent;

extern "C" {

void* malloc(size_t size) {
    return pvPortMalloc(size);
}

void free(void* ptr) {
    vPortFree(ptr);
}

void* calloc(size_t count, size_t size) {
    size_t total;
    // A wrapped product would hand out less than asked for.
    if(__builtin_mul_overflow(count, size, &total)) nimo_crash("out of memory");
    return malloc(total);
}

void* realloc(void* ptr, size_t size) {
    if(size == 0) {
        free(ptr);
        return nullptr;
    }
    void* moved = malloc(size);
    if(ptr != nullptr) {
        size_t payload = memmgr_heap_get_block_payload(ptr);
        memcpy(moved, ptr, payload < size ? payload : size);
        free(ptr);
    }
    return moved;
}

char* strdup(const char* text) {
    // The C library declares `text` non-null, which would let the compiler drop
    // the check; hiding the value from it keeps the check.
    __asm__("" : "+r"(text));
    nimo_check(text);
    size_t size = strlen(text) + 1;
    return static_cast<char*>(memcpy(malloc(size), text, size));
}

// The C library's reentrant entry points.
void* _malloc_r(struct _reent*, size_t size) {
    return malloc(size);
}

void _free_r(struct _reent*, void* ptr) {
    free(ptr);
}

void* _calloc_r(struct _reent*, size_t count, size_t size) {
    return calloc(count, size);
}

void* _realloc_r(struct _reent*, void* ptr, size_t size) {
    return realloc(ptr, size);
}

size_t memmgr_get_total_heap(void) {
    return xPortGetTotalHeapSize();
}

size_t memmgr_get_free_heap(void) {
    return xPortGetFreeHeapSize();
}

size_t memmgr_get_minimum_free_heap(void) {
    return xPortGetMinimumEverFreeHeapSize();
}

size_t memmgr_pool_get_free(void) {
    return nimo_hal_memory_get_free();
}

size_t memmgr_pool_get_max_block(void) {
    return nimo_hal_memory_max_pool_block();
}

void* memmgr_alloc_from_pool(size_t size) {
    void* ptr = nimo_hal_memory_alloc(size);
    return ptr ? ptr : malloc(size);
}

}  // extern "C"

// C++ promises a distinct object even for zero bytes, which malloc refuses.
void* operator new(size_t size) {
    return malloc(size ? size : 1);
}

void* operator new[](size_t size) {
    return malloc(size ? size : 1);
}

void operator delete(void* ptr) noexcept {
    free(ptr);
}

void operator delete[](void* ptr) noexcept {
    free(ptr);
}

void operator delete(void* ptr, size_t) noexcept {
    free(ptr);
}

void operator delete[](void* ptr, size_t) noexcept {
    free(ptr);
}
