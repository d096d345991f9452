// The allocation functions the firmware calls: C library, C++ and kernel
// entry points on the firmware heap, and the fatal ways of misusing them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>

#include "core_fixture.h"
#include "nimo/core/memmgr.h"
#include "nimo/core/memmgr_heap.h"
#include "sim_cpu.h"

// The firmware's entry points under their simulation names (the tests' own
// calls reach the host's allocator).
extern "C" {
void* firmware_malloc(size_t size);
void firmware_free(void* ptr);
void* firmware_calloc(size_t count, size_t size);
void* firmware_realloc(void* ptr, size_t size);
char* firmware_strdup(const char* text);
// The names after the prefix are the C++ ABI's symbols: Znwm is operator new, Znam operator new[],
// ZdlPv operator delete, and ZdaPvm the operator delete[] that is also given the size.
void* firmware_Znwm(size_t size);
void* firmware_Znam(size_t size);
void firmware_ZdlPv(void* ptr);
void firmware_ZdaPvm(void* ptr, size_t size);
}

namespace {

// Runs `body` on a freshly reset chip; a halt before the body returned fails the test.
void run(const std::function<void()>& body) {
    bool finished = false;
    core_test::run([&] {
        body();
        finished = true;
    });
    EXPECT_TRUE(finished) << core_test::log_output();
}

// Reads the 32-bit word just in front of the payload and masks its top bit, which is not part of
// the size. The result includes the header: a 60-byte request gives 60 + 8 = 68, rounded up to 72.
// Only pass the start of a live block.
uint32_t block_size(const void* ptr) {
    return reinterpret_cast<const uint32_t*>(ptr)[-1] & 0x7FFFFFFFu;
}

bool all_zero(const void* ptr, size_t size) {
    auto* bytes = static_cast<const uint8_t*>(ptr);
    return std::all_of(bytes, bytes + size, [](uint8_t b) { return b == 0; });
}

// `place` is joined straight to the message, so it must end with its own space. The closing "\r\n"
// makes the message match to its end, not merely as a prefix.
void expect_crash(void (*body)(), const std::string& place, const std::string& message) {
    auto result = core_test::run_crashing(body);
    EXPECT_EQ(result.exit_code, 3) << message;
    EXPECT_NE(result.output.find("[CRASH]" + place + message + "\r\n"), std::string::npos) << result.output;
}

void raise_interrupt(sim::cpu::Handler handler) {
    sim::cpu::set_handler(sim::cpu::kIrqBase + 100, handler);
    sim::cpu::enable_irq(100);
    sim::cpu::raise_irq(100);
    sim::cpu::step();
}

}  // namespace

TEST(Memmgr, ReallocCopiesTheOldPayloadIntoANewZeroedBlock) {
    run([] {
        auto* old_block = static_cast<uint8_t*>(firmware_malloc(8));
        memset(old_block, 0xA5, 8);
        auto* grown = static_cast<uint8_t*>(firmware_realloc(old_block, 100));
        EXPECT_NE(grown, old_block);
        EXPECT_TRUE(std::all_of(grown, grown + 8, [](uint8_t b) { return b == 0xA5; }));
        EXPECT_TRUE(all_zero(grown + 8, 92));
        // Reads freed memory, which works only while no later allocation has reused the block.
        EXPECT_TRUE(all_zero(old_block, 8));  // freed, hence cleared

        // Shrinking moves the data too: the 112-byte block is given up for one of 16 (3 + 8,
        // rounded up). Bytes 3 to 7 being zero shows that the copy stops at the new size.
        auto* shrunk = static_cast<uint8_t*>(firmware_realloc(grown, 3));
        EXPECT_EQ(block_size(shrunk), 16u);
        EXPECT_TRUE(std::all_of(shrunk, shrunk + 3, [](uint8_t b) { return b == 0xA5; }));
        EXPECT_TRUE(all_zero(shrunk + 3, 5));
    });
}

TEST(Memmgr, ReallocToZeroFreesAndFromNullAllocates) {
    run([] {
        size_t free_before = memmgr_get_free_heap();
        void* ptr = firmware_realloc(nullptr, 40);
        EXPECT_NE(ptr, nullptr);
        EXPECT_TRUE(all_zero(ptr, 40));
        // The free figure returning to its start shows that the null result came with the block's
        // release, header included.
        EXPECT_EQ(firmware_realloc(ptr, 0), nullptr);
        EXPECT_EQ(memmgr_get_free_heap(), free_before);
    });
}

TEST(Memmgr, CallocGivesCountTimesSizeZeroed) {
    run([] {
        size_t free_before = memmgr_get_free_heap();
        void* ptr = firmware_calloc(5, 12);
        EXPECT_EQ(block_size(ptr), 72u);
        EXPECT_TRUE(all_zero(ptr, 60));
        firmware_free(ptr);
        EXPECT_EQ(memmgr_get_free_heap(), free_before);
    });
}

TEST(Memmgr, StrdupCopiesTheTerminator) {
    run([] {
        char* copy = firmware_strdup("heap");
        EXPECT_STREQ(copy, "heap");
        EXPECT_EQ(block_size(copy), 16u);
        firmware_free(copy);
        // An empty string still needs one byte for its terminator, so this does not end in the
        // malloc(0) crash.
        char* empty = firmware_strdup("");
        EXPECT_STREQ(empty, "");
        firmware_free(empty);
    });
}

TEST(Memmgr, FreeOfNullDoesNothing) {
    run([] {
        size_t free_before = memmgr_get_free_heap();
        firmware_free(nullptr);
        vPortFree(nullptr);
        EXPECT_EQ(memmgr_get_free_heap(), free_before);
    });
}

TEST(Memmgr, NewOfZeroBytesGivesDistinctObjects) {
    run([] {
        void* first = firmware_Znwm(0);
        void* second = firmware_Znam(0);
        EXPECT_NE(first, nullptr);
        EXPECT_NE(second, nullptr);
        EXPECT_NE(first, second);
        size_t free_before = memmgr_get_free_heap();
        firmware_ZdlPv(first);
        firmware_ZdaPvm(second, 0);
        // Each zero-byte new holds a minimum block of 16, so deleting both returns 32 bytes.
        EXPECT_EQ(memmgr_get_free_heap(), free_before + 32);
    });
}

TEST(Memmgr, PoolFallsBackToTheHeap) {
    run([] {
        EXPECT_EQ(memmgr_pool_get_free(), 0u);
        EXPECT_EQ(memmgr_pool_get_max_block(), 0u);
        size_t free_before = memmgr_get_free_heap();
        void* ptr = memmgr_alloc_from_pool(100);
        EXPECT_TRUE(all_zero(ptr, 100));
        // 100 bytes plus the 8-byte header round up to 112, all taken from the ordinary heap.
        EXPECT_EQ(free_before - memmgr_get_free_heap(), 112u);
    });
}

TEST(Memmgr, MisuseCrashesWithItsMessage) {
    struct Case {
        void (*body)();
        const char* message;
    };
    // The large requests cover separate limits: one byte over what is free, the header's top bit,
    // a size that wraps once a header is added, one that would be 0 if cut to 32 bits, and a
    // product that overflows size_t.
    const Case cases[] = {
        {[] { firmware_malloc(0); }, "malloc(0)"},
        {[] { pvPortMalloc(0); }, "malloc(0)"},
        {[] { firmware_calloc(0, 4); }, "malloc(0)"},
        {[] { firmware_malloc(memmgr_get_free_heap() + 1); }, "out of memory"},
        {[] { firmware_malloc(0x80000000u); }, "out of memory"},
        {[] { firmware_malloc(SIZE_MAX); }, "out of memory"},
        {[] { firmware_malloc(size_t{1} << 32); }, "out of memory"},
        {[] { firmware_calloc(SIZE_MAX / 2, 3); }, "out of memory"},
        {[] { firmware_strdup(nullptr); }, "nimo_check failed"},
        {[] {
             void* ptr = firmware_malloc(8);
             firmware_free(ptr);
             firmware_free(ptr);
         },
         "FreeRTOS Assert"},
        {[] {
             // A pointer into a block, not to its start.
             auto* ptr = static_cast<char*>(firmware_malloc(64));
             // The word in front of this address is zeroed payload, not a block header.
             firmware_free(ptr + 32);
         },
         "FreeRTOS Assert"},
        {[] {
             // Element 2 leaves 16 bytes of the array in front of the pointer, so reading a header
             // there stays inside the array.
             static uint64_t not_on_the_heap[4];
             firmware_free(&not_on_the_heap[2]);
         },
         "nimo_assert failed"},
    };
    for(size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(i);
        expect_crash(cases[i].body, "[TestMain] ", cases[i].message);
    }
}

TEST(Memmgr, InterruptHandlersMustNotUseTheHeap) {
    expect_crash([] { raise_interrupt([] { firmware_malloc(8); }); }, "[ISR 116] ", "memmgt in ISR");
    expect_crash(
        [] {
            // Static because the handler captures nothing. The block is allocated in the thread
            // beforehand, leaving the free as the only heap call made in the interrupt.
            static void* ptr;
            ptr = firmware_malloc(8);
            raise_interrupt([] { firmware_free(ptr); });
        },
        "[ISR 116] ", "memmgt in ISR");
}
