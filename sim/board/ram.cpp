#include "ram.h"

#include <cstdlib>
#include <cstring>

extern "C" {
// Bounds of the renamed firmware sections, from the linker (absent when empty).
extern char __start_fw_data[] __attribute__((weak));
extern char __stop_fw_data[] __attribute__((weak));
extern char __start_fw_bss[] __attribute__((weak));
extern char __stop_fw_bss[] __attribute__((weak));

// The heap region. The program is not position-independent, so it lies below 4 GiB.
alignas(8) char firmware_heap_region[sim::ram::kHeapBytes];
}

namespace sim::ram {

namespace {

char* data_copy = nullptr;
char* bss_copy = nullptr;

size_t span(const char* start, const char* stop) {
    return start && stop ? static_cast<size_t>(stop - start) : 0;
}

// Section contents include the sanitizer's guard zones around each variable:
// copy them byte by byte without instrumentation.
__attribute__((no_sanitize_address)) void copy_bytes(char* to, const char* from, size_t size) {
    volatile char* out = to;
    for(size_t i = 0; i < size; i++) out[i] = from[i];
}

char* save(const char* start, const char* stop) {
    size_t size = span(start, stop);
    char* copy = static_cast<char*>(std::malloc(size ? size : 1));
    copy_bytes(copy, start, size);
    return copy;
}

}  // namespace

void snapshot() {
    if(data_copy) return;
    data_copy = save(__start_fw_data, __stop_fw_data);
    bss_copy = save(__start_fw_bss, __stop_fw_bss);
}

void restore() {
    snapshot();
    copy_bytes(__start_fw_data, data_copy, span(__start_fw_data, __stop_fw_data));
    copy_bytes(__start_fw_bss, bss_copy, span(__start_fw_bss, __stop_fw_bss));
    std::memset(firmware_heap_region, 0, sizeof(firmware_heap_region));
}

}  // namespace sim::ram
