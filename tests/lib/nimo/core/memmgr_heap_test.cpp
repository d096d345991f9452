// The heap itself: block sizes, splitting, coalescing, its figures and the
// heap held by traced threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <string>

#include "core_fixture.h"
#include "nimo/core/memmgr.h"
#include "nimo/core/memmgr_heap.h"
#include "nimo/core/thread.h"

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

// Block size from the chip's block header in front of the payload.
uint32_t block_size(const void* ptr) {
    return reinterpret_cast<const uint32_t*>(ptr)[-1] & 0x7FFFFFFFu;
}

// Fills every free hole below the heap's tail (what start-up left behind), so
// that whatever follows is carved from the tail in address order.
void use_up_holes() {
    for(;;) {
        size_t largest = memmgr_heap_get_max_free_block();
        pvPortMalloc(8);
        if(memmgr_heap_get_max_free_block() < largest) return;
    }
}

// Takes the whole tail: afterwards only blocks the test frees are free.
void use_up_tail() {
    pvPortMalloc(memmgr_heap_get_max_free_block() - 8);
    ASSERT_EQ(xPortGetFreeHeapSize(), 0u);
}

void expect_crash(void (*body)(), const std::string& message) {
    auto result = core_test::run_crashing(body);
    EXPECT_EQ(result.exit_code, 3);
    EXPECT_NE(result.output.find("[CRASH][TestMain] " + message + "\r\n"), std::string::npos) << result.output;
}

}  // namespace

TEST(MemmgrHeap, RequestSizesRoundUpToBlocksWithTheirHeader) {
    struct Case {
        size_t request;
        uint32_t block;
    };
    const Case cases[] = {{1, 16}, {8, 16}, {9, 24}, {16, 24}, {17, 32}, {1000, 1008}};
    run([&] {
        use_up_holes();
        for(const Case& c : cases) {
            size_t free_before = xPortGetFreeHeapSize();
            void* ptr = pvPortMalloc(c.request);
            EXPECT_EQ(block_size(ptr), c.block) << c.request;
            EXPECT_EQ(free_before - xPortGetFreeHeapSize(), c.block) << c.request;
            EXPECT_EQ(reinterpret_cast<uintptr_t>(ptr) % 8, 0u);
        }
    });
}

TEST(MemmgrHeap, FreeBlockIsSplitOnlyWhenMoreThanTwoHeadersRemain) {
    struct Case {
        size_t hole_request;  // makes a free hole of this request's block
        size_t request;
        uint32_t block_taken;
        size_t free_left;
    };
    const Case cases[] = {
        {32, 8, 16, 24},  // hole of 40: the remainder of 24 becomes a free block
        {24, 8, 32, 0},   // hole of 32: a remainder of 16 is not split off
        {16, 8, 24, 0},   // hole of 24: too small to split
        {40, 16, 24, 24},
    };
    for(const Case& c : cases) {
        run([&] {
            use_up_holes();
            void* hole = pvPortMalloc(c.hole_request);
            pvPortMalloc(8);  // keeps the hole from merging with the tail
            use_up_tail();
            vPortFree(hole);

            void* ptr = pvPortMalloc(c.request);
            EXPECT_EQ(ptr, hole);
            EXPECT_EQ(block_size(ptr), c.block_taken) << c.hole_request;
            EXPECT_EQ(xPortGetFreeHeapSize(), c.free_left) << c.hole_request;
            EXPECT_EQ(memmgr_heap_get_max_free_block(), c.free_left) << c.hole_request;
        });
    }
}

TEST(MemmgrHeap, AdjacentFreeBlocksMergeInAnyOrder) {
    std::array<int, 3> order = {0, 1, 2};
    do {
        run([&] {
            use_up_holes();
            void* blocks[3];
            for(void*& block : blocks) block = pvPortMalloc(1000);
            pvPortMalloc(8);
            use_up_tail();
            for(int i : order) vPortFree(blocks[i]);

            EXPECT_EQ(xPortGetFreeHeapSize(), 3 * 1008u);
            EXPECT_EQ(memmgr_heap_get_max_free_block(), 3 * 1008u);
            EXPECT_EQ(pvPortMalloc(3 * 1008 - 8), blocks[0]);
        });
    } while(std::next_permutation(order.begin(), order.end()));
}

TEST(MemmgrHeap, FreedBlockNextToTheTailJoinsIt) {
    run([] {
        use_up_holes();
        size_t tail = memmgr_heap_get_max_free_block();
        void* ptr = pvPortMalloc(5000);
        vPortFree(ptr);
        EXPECT_EQ(memmgr_heap_get_max_free_block(), tail);
    });
}

TEST(MemmgrHeap, MemoryIsZeroWhenHandedOutAndWhenTakenBack) {
    run([] {
        use_up_holes();
        auto* bytes = static_cast<uint8_t*>(pvPortMalloc(64));
        EXPECT_TRUE(std::all_of(bytes, bytes + 64, [](uint8_t b) { return b == 0; }));
        std::fill(bytes, bytes + 64, 0xA5);
        pvPortMalloc(8);  // the freed block stays a block of its own
        vPortFree(bytes);
        EXPECT_TRUE(std::all_of(bytes, bytes + 64, [](uint8_t b) { return b == 0; }));
    });
}

TEST(MemmgrHeap, FiguresFollowAllocationAndKeepTheLowestFree) {
    run([] {
        EXPECT_EQ(memmgr_get_total_heap(), 156792u);
        EXPECT_EQ(xPortGetTotalHeapSize(), 156792u);
        use_up_holes();
        size_t free_before = memmgr_get_free_heap();
        EXPECT_LE(memmgr_get_minimum_free_heap(), free_before);

        void* big = pvPortMalloc(20000);
        EXPECT_EQ(memmgr_get_free_heap(), free_before - 20008);
        EXPECT_EQ(memmgr_get_minimum_free_heap(), free_before - 20008);
        vPortFree(big);
        EXPECT_EQ(memmgr_get_free_heap(), free_before);
        EXPECT_EQ(xPortGetFreeHeapSize(), free_before);
        EXPECT_EQ(xPortGetMinimumEverFreeHeapSize(), free_before - 20008);

        use_up_tail();
        EXPECT_EQ(memmgr_heap_get_max_free_block(), 0u);
        EXPECT_EQ(memmgr_get_minimum_free_heap(), 0u);
    });
}

TEST(MemmgrHeap, PrintsEveryFreeBlockLowestAddressFirst) {
    static std::string printed;
    static std::string expected;
    run([] {
        printed.clear();
        use_up_holes();
        // Holes too small for the listing's working copy, which comes from the tail.
        void* first = pvPortMalloc(16);
        pvPortMalloc(8);
        void* second = pvPortMalloc(24);
        pvPortMalloc(8);
        vPortFree(second);
        vPortFree(first);
        char lines[96];
        snprintf(lines, sizeof(lines), "A %p S 24\r\nA %p S 32\r\nA ", static_cast<char*>(first) - 8,
                 static_cast<char*>(second) - 8);
        expected = lines;

        nimo_thread_set_stdout_callback([](const char* data, size_t size, void*) { printed.append(data, size); },
                                        nullptr);
        memmgr_heap_printf_free_blocks();
        nimo_thread_stdout_flush();
    });
    EXPECT_EQ(printed.substr(0, expected.size()), expected);
    // Then the tail, and nothing else.
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 3);
}

TEST(MemmgrHeap, ThreadHeldMemoryCountsLiveBlocksWithTheirHeaders) {
    run([] {
        NimoThreadId self = nimo_thread_get_current_id();
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), MEMMGR_HEAP_UNKNOWN);
        memmgr_heap_enable_thread_trace(self);
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), 0u);

        void* ten = pvPortMalloc(10);
        void* blocks[20];
        // Enough records for the accounting to grow its own tables, which it does not count.
        for(void*& block : blocks) block = pvPortMalloc(1);
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), 24u + 20 * 16);
        vPortFree(ten);
        for(void* block : blocks) vPortFree(block);
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), 0u);

        memmgr_heap_disable_thread_trace(self);
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), MEMMGR_HEAP_UNKNOWN);
    });
}

TEST(MemmgrHeap, BlockFreedByAnotherThreadNoLongerCounts) {
    run([] {
        NimoThreadId self = nimo_thread_get_current_id();
        memmgr_heap_enable_thread_trace(self);
        void* kept = pvPortMalloc(8);
        void* handed_over = pvPortMalloc(100);
        NimoThread* other = nimo_thread_alloc_ex(
            "Other", 1024,
            [](void* ptr) -> int32_t {
                vPortFree(ptr);
                return 0;
            },
            handed_over);
        nimo_thread_start(other);
        nimo_thread_join(other);
        nimo_thread_free(other);
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), 16u);
        vPortFree(kept);
        memmgr_heap_disable_thread_trace(self);
    });
}

TEST(MemmgrHeap, AnotherThreadsAllocationsAreItsOwn) {
    static size_t held_by_worker;
    run([] {
        NimoThread* worker = nimo_thread_alloc_ex(
            "Worker", 1024,
            [](void*) -> int32_t {
                NimoThreadId self = nimo_thread_get_current_id();
                memmgr_heap_enable_thread_trace(self);
                pvPortMalloc(200);
                held_by_worker = memmgr_heap_get_thread_memory(self);
                memmgr_heap_disable_thread_trace(self);
                return 0;
            },
            nullptr);
        memmgr_heap_enable_thread_trace(nimo_thread_get_current_id());
        nimo_thread_start(worker);
        nimo_thread_join(worker);
        EXPECT_EQ(held_by_worker, 208u);
        // The worker's allocations are not the caller's; its object and stack were allocated before tracing.
        EXPECT_EQ(memmgr_heap_get_thread_memory(nimo_thread_get_current_id()), 0u);
        nimo_thread_free(worker);
    });
}

TEST(MemmgrHeap, TraceMisuseIsFatal) {
    expect_crash(
        [] {
            memmgr_heap_enable_thread_trace(nimo_thread_get_current_id());
            memmgr_heap_enable_thread_trace(nimo_thread_get_current_id());
        },
        "nimo_check failed");
    expect_crash([] { memmgr_heap_disable_thread_trace(nimo_thread_get_current_id()); }, "nimo_check failed");
}
