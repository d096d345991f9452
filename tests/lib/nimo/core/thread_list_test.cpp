// The thread list: snapshots of every task and the CPU shares between two of them.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "FreeRTOS.h"
#include "core_fixture.h"
#include "nimo/core/kernel.h"
#include "nimo/core/memmgr.h"
#include "nimo/core/memmgr_heap.h"
#include "nimo/core/thread.h"
#include "nimo/core/thread_list.h"
#include "sim_cpu.h"
#include "task.h"

namespace {

// Runs `body` on a freshly reset chip; a halt before the body returned fails the test.
void run(const std::function<void()>& body) {
    // Set only after the body returned. A failed ASSERT inside the body also returns from it, so
    // that counts as finished and is reported on its own.
    bool finished = false;
    core_test::run([&] {
        body();
        finished = true;
    });
    EXPECT_TRUE(finished) << core_test::log_output();
}

// One millisecond in nanoseconds, the unit of sim::cpu::advance_ns.
constexpr uint64_t kMs = 1'000'000;

// Gives the first item with this name, or null if there is none. The item belongs to the list, and
// a later snapshot may drop it, so look it up again afterwards instead of keeping the pointer.
NimoThreadListItem* find(NimoThreadList* list, const std::string& name) {
    for(size_t i = 0; i < nimo_thread_list_size(list); i++) {
        NimoThreadListItem* item = nimo_thread_list_get_at(list, i);
        if(name == item->name) return item;
    }
    return nullptr;
}

// Makes a distinct, non-null pointer for n from 1 up. No thread stands behind it, so it may serve
// only as a key in the list and must not be dereferenced.
NimoThread* fake_thread(uintptr_t n) {
    return reinterpret_cast<NimoThread*>(n * 0x100);
}

// Uses 1 ms of CPU, waits for flag 1, uses 30 ms, then waits for flag 2 and ends.
int32_t busy_on_request(void*) {
    // Gives the worker a counter above zero before the first snapshot. A previous count of 0 is
    // treated as first seen and would leave it without a share later.
    sim::cpu::advance_ns(kMs);
    nimo_thread_flags_wait(1, NimoFlagWaitAny, NimoWaitForever);
    sim::cpu::advance_ns(30 * kMs);
    nimo_thread_flags_wait(2, NimoFlagWaitAny, NimoWaitForever);
    return 0;
}

// The worker outranks the test's task, so it runs up to its first wait before this function
// returns. The caller has to let it end, join it and then free it.
NimoThread* start_worker(NimoThreadCallback body) {
    NimoThread* worker = nimo_thread_alloc_ex("Worker", 1024, body, nullptr);
    nimo_thread_set_priority(worker, NimoThreadPriorityHigh);
    nimo_thread_start(worker);
    return worker;
}

// Takes a plain function pointer, so the bodies cannot capture anything. The message is searched
// with its line ending: it must close a line, but a prefix such as the task name may stand before
// it.
void expect_crash(void (*body)(), const std::string& message) {
    auto result = core_test::run_crashing(body);
    EXPECT_EQ(result.exit_code, 3);
    EXPECT_NE(result.output.find(message + "\r\n"), std::string::npos) << result.output;
}

}  // namespace

TEST(ThreadList, SnapshotDescribesEveryTaskAndGivesNoShareAtFirst) {
    run([] {
        // Time must pass before the snapshot so that the run counter of the test's own task,
        // checked below, is not zero.
        sim::cpu::advance_ns(kMs);
        NimoThreadList* list = nimo_thread_list_alloc();
        EXPECT_TRUE(nimo_thread_enumerate(list));
        EXPECT_EQ(nimo_thread_list_size(list), uxTaskGetNumberOfTasks());
        for(size_t i = 0; i < nimo_thread_list_size(list); i++) {
            // A share needs two snapshots to compare, so after the first one the items must show
            // 0.
            EXPECT_EQ(nimo_thread_list_get_at(list, i)->cpu, 0.0f) << nimo_thread_list_get_at(list, i)->name;
        }

        NimoThread* self = nimo_thread_get_current();
        NimoThreadListItem* main = find(list, "TestMain");
        ASSERT_NE(main, nullptr);
        EXPECT_EQ(main->thread, self);
        EXPECT_STREQ(main->app_id, nimo_thread_get_appid(self));
        EXPECT_STREQ(main->state, "Running");
        EXPECT_EQ(main->priority, NimoThreadPriorityNormal);
        EXPECT_EQ(main->stack_address, reinterpret_cast<uintptr_t>(self->stack_buffer));
        EXPECT_EQ(main->stack_size, 8192u);
        // Strict limits on both sides: some of the stack has been used, and some has never been
        // touched.
        EXPECT_GT(main->stack_min_free, 0u);
        EXPECT_LT(main->stack_min_free, 8192u);
        EXPECT_EQ(main->heap, 0u);
        EXPECT_NE(main->counter_current, 0u);

        NimoThreadListItem* idle = find(list, "(-_-)");
        ASSERT_NE(idle, nullptr);
        EXPECT_STREQ(idle->app_id, "system");
        EXPECT_EQ(idle->priority, NimoThreadPriorityIdle);
        EXPECT_EQ(idle->stack_size, 2048u);
        NimoThreadListItem* timers = find(list, "TimersSrv");
        ASSERT_NE(timers, nullptr);
        EXPECT_EQ(timers->priority, 30);
        EXPECT_STREQ(timers->state, "Blocked");
        nimo_thread_list_free(list);
    });
}

// Between the snapshots the worker uses 30 ms and the test's task 10 ms. Of the 40 ms together
// that is 75 and 25 percent.
TEST(ThreadList, SharesSplitTheIntervalBetweenTheTasksThatRan) {
    run([] {
        // Gives the test's own task a counter above zero in the first snapshot, as the worker gets
        // from its own first millisecond.
        sim::cpu::advance_ns(kMs);
        NimoThread* worker = start_worker(busy_on_request);
        NimoThreadList* list = nimo_thread_list_alloc();
        nimo_thread_enumerate(list);

        // The worker preempts here and spends its 30 ms before this call returns; the 10 ms that
        // follow are charged to the test's task.
        nimo_thread_flags_set(worker, 1);
        sim::cpu::advance_ns(10 * kMs);
        nimo_thread_enumerate(list);

        EXPECT_NEAR(find(list, "Worker")->cpu, 75.0f, 0.5f);
        EXPECT_NEAR(find(list, "TestMain")->cpu, 25.0f, 0.5f);
        float total = 0;
        for(size_t i = 0; i < nimo_thread_list_size(list); i++) total += nimo_thread_list_get_at(list, i)->cpu;
        EXPECT_NEAR(total, 100.0f, 0.5f);

        // Releases the worker from its last wait. Without this flag the join below would never
        // return.
        nimo_thread_flags_set(worker, 2);
        nimo_thread_join(worker);
        nimo_thread_free(worker);
        nimo_thread_list_free(list);
    });
}

TEST(ThreadList, EndedThreadIsDroppedAtTheNextSnapshot) {
    run([] {
        NimoThread* worker = start_worker(busy_on_request);
        NimoThreadList* list = nimo_thread_list_alloc();
        nimo_thread_enumerate(list);
        size_t with_worker = nimo_thread_list_size(list);
        EXPECT_NE(find(list, "Worker"), nullptr);

        // The first flag sends the worker through its busy part to the second wait, the second one
        // lets it end.
        nimo_thread_flags_set(worker, 1);
        nimo_thread_flags_set(worker, 2);
        nimo_thread_join(worker);
        nimo_thread_free(worker);
        // The thread no longer exists, but its item stays in the list until this snapshot, which
        // does not meet the task again.
        nimo_thread_enumerate(list);
        EXPECT_EQ(nimo_thread_list_size(list), with_worker - 1);
        EXPECT_EQ(find(list, "Worker"), nullptr);
        nimo_thread_list_free(list);
    });
}

TEST(ThreadList, HeapColumnShowsWhatATracedThreadHolds) {
    run([] {
        NimoThread* worker = start_worker([](void*) -> int32_t {
            // Tracing has to be on before the allocation, or the block would not be charged to
            // this thread.
            memmgr_heap_enable_thread_trace(nimo_thread_get_current_id());
            void* held = pvPortMalloc(100);
            nimo_thread_flags_wait(1, NimoFlagWaitAny, NimoWaitForever);
            vPortFree(held);
            memmgr_heap_disable_thread_trace(nimo_thread_get_current_id());
            return 0;
        });
        NimoThreadList* list = nimo_thread_list_alloc();
        nimo_thread_enumerate(list);
        // The column shows 112 for a request of 100: it counts the block as the heap accounts for
        // it and not the size asked for.
        EXPECT_EQ(find(list, "Worker")->heap, 112u);
        EXPECT_EQ(find(list, "TestMain")->heap, 0u);  // not traced
        nimo_thread_flags_set(worker, 1);
        nimo_thread_join(worker);
        nimo_thread_free(worker);
        nimo_thread_list_free(list);
    });
}

// The share is the growth of the task's counter divided by the growth of the total, which is 1000
// here. Both differences are taken in 32 bits, so they survive a wrap: from 4294967000 to 200 is
// 296 + 200 = 496 cycles, or 49.6 percent. Above 200 percent the counters cannot belong together
// and the share is 0.
TEST(ThreadList, ShareComesFromTheCounterDifferences) {
    struct Case {
        uint32_t previous;
        uint32_t current;
        uint32_t runtime_start;
        float cpu;
    };
    const Case cases[] = {
        {0, 500, 5000, 0},             // first seen: nothing to compare with
        {500, 500, 5000, 0},           // did not run
        {500, 0, 5000, 0},             // counter back at zero
        {100, 600, 5000, 50},          // half of the 1000 cycles between the snapshots
        {100, 2100, 5000, 200},        // the largest share still shown
        {100, 2200, 5000, 0},          // beyond: not one task's counters
        {4294967000u, 200, 5000, 49.6f},  // the task's counter wrapped
        {100, 350, 4294967000u, 25},   // the total wrapped
    };
    for(const Case& c : cases) {
        run([&] {
            NimoThreadList* list = nimo_thread_list_alloc();
            NimoThreadListItem* item = nimo_thread_list_get_or_insert(list, fake_thread(1));
            item->counter_previous = c.previous;
            item->counter_current = c.current;
            // The item carries the same tick that is passed to both process calls; with a
            // different one it would be dropped as not seen.
            item->tick = 9;
            // The first call only sets the starting total; the second, 1000 cycles later, provides
            // the interval for the share. In the last case this sum itself wraps, to 704.
            nimo_thread_list_process(list, c.runtime_start, 9);
            nimo_thread_list_process(list, c.runtime_start + 1000, 9);
            EXPECT_NEAR(item->cpu, c.cpu, 0.01f) << c.previous << " " << c.current;
            nimo_thread_list_free(list);
        });
    }
}

TEST(ThreadList, ItemsKeepTheOrderOfFirstAppearance) {
    run([] {
        NimoThreadList* list = nimo_thread_list_alloc();
        NimoThreadListItem* a = nimo_thread_list_get_or_insert(list, fake_thread(1));
        NimoThreadListItem* b = nimo_thread_list_get_or_insert(list, fake_thread(2));
        NimoThreadListItem* c = nimo_thread_list_get_or_insert(list, fake_thread(3));
        // Asking again for a known thread gives the same item and adds none.
        EXPECT_EQ(nimo_thread_list_get_or_insert(list, fake_thread(1)), a);
        EXPECT_EQ(nimo_thread_list_size(list), 3u);
        EXPECT_EQ(b->counter_current, 0u);
        EXPECT_EQ(b->cpu, 0.0f);

        a->tick = c->tick = 5;
        // A tick other than the one processed below marks `b` as missing from this snapshot.
        b->tick = 4;
        // Drops `b` and closes the gap, so `c` moves from index 2 to 1. The items themselves stay
        // where they are, and the pointers `a` and `c` remain valid; the one in `b` must not be
        // used again.
        nimo_thread_list_process(list, 100, 5);
        ASSERT_EQ(nimo_thread_list_size(list), 2u);
        EXPECT_EQ(nimo_thread_list_get_at(list, 0), a);
        EXPECT_EQ(nimo_thread_list_get_at(list, 1), c);

        // A thread that comes back is treated as new: it goes to the end and starts with a counter
        // of 0, not with its old place or values.
        NimoThreadListItem* again = nimo_thread_list_get_or_insert(list, fake_thread(2));
        EXPECT_EQ(nimo_thread_list_get_at(list, 2), again);
        EXPECT_EQ(again->counter_current, 0u);
        nimo_thread_list_free(list);
    });
}

TEST(ThreadList, NoInterruptTimeWithoutInterrupts) {
    run([] {
        NimoThreadList* list = nimo_thread_list_alloc();
        nimo_thread_enumerate(list);
        sim::cpu::advance_ns(5 * kMs);
        nimo_thread_enumerate(list);
        EXPECT_EQ(nimo_thread_list_get_isr_time(list), 0.0f);
        // Two snapshots with no time between them: no interval, no share.
        nimo_thread_list_process(list, 1000, nimo_get_tick());
        // The total is the same as in the call before, so the interval is 0. A division by it
        // would give no usable number; the result has to be a plain 0.
        nimo_thread_list_process(list, 1000, nimo_get_tick());
        EXPECT_EQ(nimo_thread_list_get_isr_time(list), 0.0f);
        nimo_thread_list_free(list);
    });
}

TEST(ThreadList, MisuseIsFatal) {
    expect_crash([] { nimo_thread_list_free(nullptr); }, "nimo_check failed");
    expect_crash(
        [] {
            NimoThreadList* list = nimo_thread_list_alloc();
            nimo_thread_list_get_or_insert(list, fake_thread(1));
            // The list holds one item, so index 1 is the first invalid one.
            nimo_thread_list_get_at(list, 1);
        },
        "nimo_check failed");
    expect_crash(
        [] {
            // Static, because the interrupt handler below captures nothing and still has to reach
            // the list.
            static NimoThreadList* list;
            list = nimo_thread_list_alloc();
            // Taking a snapshot inside an interrupt is refused. The crash line names the exception
            // number, which is the interrupt number 100 plus the 16 that come before the first
            // interrupt.
            sim::cpu::set_handler(sim::cpu::kIrqBase + 100, [] { nimo_thread_enumerate(list); });
            sim::cpu::enable_irq(100);
            sim::cpu::raise_irq(100);
            sim::cpu::step();
        },
        "[ISR 116] nimo_check failed");
}
