// The chip's RAM as far as a reset is concerned: the firmware's statics (kept
// in the sections fw_data and fw_bss of the simulation program) and the heap
// region between __heap_start__ and __heap_end__.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim::ram {

constexpr size_t kHeapBytes = 156'792;

// Remembers the firmware statics as the program loaded them.
void snapshot();
// A chip reset: every firmware static back to its initial value, the heap region cleared.
void restore();

}  // namespace sim::ram
