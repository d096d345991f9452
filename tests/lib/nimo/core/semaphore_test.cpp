// Semaphores: counts and space, refusals, interrupts, and what a watching event loop hears.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "FreeRTOS.h"
#include "core_fixture.h"
#include "nimo/core/event_loop.h"
#include "nimo/core/semaphore.h"
#include "nimo/core/thread.h"
#include "sim_cpu.h"
#include "task.h"

using core_test::crash_line;
using core_test::in_interrupt;
using core_test::Task;

namespace {

// Tells whether the action makes a loop that watches the semaphore for the event hear of it. The
// shared helper knows nothing of semaphores, so this hands it a subscribe function with the
// semaphore already bound.
bool notifies(NimoSemaphore* semaphore, NimoEventLoopEvent event, const std::function<void()>& action) {
    // Has the general shape the helper expects: loop, event, callback and context come from the
    // helper, the semaphore from the capture.
    auto subscribe = [semaphore](NimoEventLoop* loop, NimoEventLoopEvent watched, NimoEventLoopEventCallback callback,
                             void* context) {
        nimo_event_loop_subscribe_semaphore(loop, semaphore, watched, callback, context);
    };
    return core_test::notifies(semaphore, subscribe, event, action);
}

}  // namespace

namespace {

// A semaphore's limits with the readings they must give. Count and space add up to the maximum: a
// maximum of 5 with 2 at the start reads as count 2 and space 3.
struct CountCase {
    uint32_t max_count;
    uint32_t initial_count;
    uint32_t count;
    uint32_t space;
};

}  // namespace

class NimoSemaphoreCount : public testing::TestWithParam<CountCase> {};

TEST_P(NimoSemaphoreCount, ThreadsAndInterruptsReadTheSame) {
    const CountCase& expected = GetParam();
    core_test::run([&] {
        NimoSemaphore* semaphore = nimo_semaphore_alloc(expected.max_count, expected.initial_count);
        EXPECT_EQ(nimo_semaphore_get_count(semaphore), expected.count);
        EXPECT_EQ(nimo_semaphore_get_space(semaphore), expected.space);
        uint32_t count = 0;
        uint32_t space = 0;
        // The same two readings are taken again from an interrupt, stored in locals and compared
        // once the handler is done. Nothing changes the semaphore in between, so they must match
        // the thread's.
        in_interrupt([&] {
            count = nimo_semaphore_get_count(semaphore);
            space = nimo_semaphore_get_space(semaphore);
        });
        EXPECT_EQ(count, expected.count);
        EXPECT_EQ(space, expected.space);
        nimo_semaphore_free(semaphore);
    });
}

// Covers a maximum of 1, empty and full, and larger maximums, partly filled and full.
INSTANTIATE_TEST_SUITE_P(Kinds, NimoSemaphoreCount,
                         testing::Values(CountCase{1, 0, 0, 1}, CountCase{1, 1, 1, 0}, CountCase{5, 2, 2, 3},
                                         CountCase{3, 3, 3, 0}));

TEST(NimoSemaphore, ReleaseAtTheMaximumIsRefused) {
    core_test::run([] {
        NimoSemaphore* binary = nimo_semaphore_alloc(1, 0);
        EXPECT_EQ(nimo_semaphore_release(binary), NimoStatusOk);
        // The count is already at its maximum of 1. The refusal must leave it there, which the
        // next line confirms.
        EXPECT_EQ(nimo_semaphore_release(binary), NimoStatusErrorResource);
        EXPECT_EQ(nimo_semaphore_get_count(binary), 1u);

        // The same rule with a larger maximum: from 2 the first release reaches 3, and the second
        // is refused.
        NimoSemaphore* counting = nimo_semaphore_alloc(3, 2);
        EXPECT_EQ(nimo_semaphore_release(counting), NimoStatusOk);
        EXPECT_EQ(nimo_semaphore_release(counting), NimoStatusErrorResource);
        EXPECT_EQ(nimo_semaphore_get_count(counting), 3u);
    });
}

TEST(NimoSemaphore, AcquireOfAnEmptySemaphoreFailsAtOnceOrAfterTheTimeout) {
    core_test::run([] {
        NimoSemaphore* semaphore = nimo_semaphore_alloc(2, 0);
        TickType_t start = xTaskGetTickCount();
        // With nothing to take, a timeout of 0 fails at once with a resource error, while a wait
        // that runs out reports a timeout. The 5 ticks are measured from before both calls, so the
        // first one may not use any.
        EXPECT_EQ(nimo_semaphore_acquire(semaphore, 0), NimoStatusErrorResource);
        EXPECT_EQ(xTaskGetTickCount(), start);
        EXPECT_EQ(nimo_semaphore_acquire(semaphore, 5), NimoStatusErrorTimeout);
        EXPECT_EQ(xTaskGetTickCount() - start, 5u);
    });
}

TEST(NimoSemaphore, CountingSemaphoreHandsOutItsCount) {
    core_test::run([] {
        // The maximum is 4 but only 2 can be taken at the start. Two acquires succeed, the third
        // is refused, and the space is then the full 4.
        NimoSemaphore* semaphore = nimo_semaphore_alloc(4, 2);
        EXPECT_EQ(nimo_semaphore_acquire(semaphore, 0), NimoStatusOk);
        EXPECT_EQ(nimo_semaphore_acquire(semaphore, 0), NimoStatusOk);
        EXPECT_EQ(nimo_semaphore_acquire(semaphore, 0), NimoStatusErrorResource);
        EXPECT_EQ(nimo_semaphore_get_space(semaphore), 4u);
    });
}

TEST(NimoSemaphore, InterruptsTakeOnlyWithoutWaiting) {
    core_test::run([] {
        NimoSemaphore* semaphore = nimo_semaphore_alloc(2, 1);
        std::vector<NimoStatus> results;
        in_interrupt([&] {
            // One count is available, yet a non-zero timeout is rejected as a bad parameter,
            // because an interrupt cannot wait. The rejected call takes nothing, so the next
            // acquire still gets that count and the last one finds the semaphore empty.
            results.push_back(nimo_semaphore_acquire(semaphore, 7));
            results.push_back(nimo_semaphore_acquire(semaphore, 0));
            results.push_back(nimo_semaphore_acquire(semaphore, 0));
        });
        EXPECT_EQ(results, (std::vector<NimoStatus>{NimoStatusErrorParameter, NimoStatusOk, NimoStatusErrorResource}));
        EXPECT_EQ(nimo_semaphore_get_count(semaphore), 0u);
    });
}

TEST(NimoSemaphore, ReleaseFromAnInterruptWakesTheWaiterWhenTheHandlerReturns) {
    core_test::run([] {
        NimoSemaphore* semaphore = nimo_semaphore_alloc(1, 0);
        std::string trace;
        // Runs at once and blocks on the empty semaphore, so it is already waiting when the
        // interrupt releases it.
        Task waiter("Waiter", NimoThreadPriorityHigh, [&] {
            EXPECT_EQ(nimo_semaphore_acquire(semaphore, NimoWaitForever), NimoStatusOk);
            trace += "w";
        });
        in_interrupt([&] {
            EXPECT_EQ(nimo_semaphore_release(semaphore), NimoStatusOk);
            // Added after the release but still inside the handler. The waiter is ready by then
            // but cannot run before the handler returns, which gives "i", then "w", and "m" when
            // the lower-priority test body resumes.
            trace += "i";
        });
        trace += "m";
        EXPECT_EQ(trace, "iwm");
    });
}

TEST(NimoSemaphore, LevelsOfTheEventLoopContract) {
    core_test::run([] {
        // The contract's functions are called directly here, without a loop. The expected levels
        // follow the readings: In is high while there is a count to take, Out while there is space
        // to release into.
        const NimoEventLoopContract& contract = nimo_semaphore_event_loop_contract;
        NimoSemaphore* empty = nimo_semaphore_alloc(1, 0);
        NimoSemaphore* full = nimo_semaphore_alloc(1, 1);
        // With a count of 1 and a space of 2, both levels are high together.
        NimoSemaphore* between = nimo_semaphore_alloc(3, 1);
        EXPECT_FALSE(contract.get_level(empty, NimoEventLoopEventIn));
        EXPECT_TRUE(contract.get_level(empty, NimoEventLoopEventOut));
        EXPECT_TRUE(contract.get_level(full, NimoEventLoopEventIn));
        EXPECT_FALSE(contract.get_level(full, NimoEventLoopEventOut));
        EXPECT_TRUE(contract.get_level(between, NimoEventLoopEventIn));
        EXPECT_TRUE(contract.get_level(between, NimoEventLoopEventOut));
        // Each semaphore has its own link, so watching one does not involve the other.
        EXPECT_NE(contract.get_link(empty), contract.get_link(full));
    });
}

namespace {

// A starting state, an action and whether the watching loop should hear of it. The action gets the
// semaphore as an argument, since that is allocated only when the test runs.
struct NotifyCase {
    const char* name;
    uint32_t max_count;
    uint32_t initial_count;
    NimoEventLoopEvent event;
    std::function<void(NimoSemaphore*)> action;
    bool notified;
};

// Failures name the case rather than dumping its bytes.
void PrintTo(const NotifyCase& c, std::ostream* out) {
    *out << c.name;
}

}  // namespace

class NimoSemaphoreNotify : public testing::TestWithParam<NotifyCase> {};

TEST_P(NimoSemaphoreNotify, OnlyChangesReachTheWatchingLoop) {
    const NotifyCase& c = GetParam();
    core_test::run([&] {
        // The semaphore gets its starting count here, before it is watched, so the action is the
        // step under test.
        NimoSemaphore* semaphore = nimo_semaphore_alloc(c.max_count, c.initial_count);
        EXPECT_EQ(notifies(semaphore, c.event, [&] { c.action(semaphore); }), c.notified);
    });
}

// Taking a count notifies Out and giving one notifies In, from a thread and from an interrupt
// alike. A refused call changes nothing and stays silent: in RefusedReleaseNoIn the count is 1 of
// 1 before and after, so In is high all along and still no notice is expected.
INSTANTIATE_TEST_SUITE_P(
    Changes, NimoSemaphoreNotify,
    testing::Values(
        NotifyCase{"ReleaseIn", 2, 0, NimoEventLoopEventIn, [](NimoSemaphore* s) { nimo_semaphore_release(s); }, true},
        NotifyCase{"RefusedReleaseNoIn", 1, 1, NimoEventLoopEventIn,
                   [](NimoSemaphore* s) { nimo_semaphore_release(s); }, false},
        NotifyCase{"AcquireOut", 2, 2, NimoEventLoopEventOut,
                   [](NimoSemaphore* s) { nimo_semaphore_acquire(s, 0); }, true},
        NotifyCase{"FailedAcquireNoOut", 2, 0, NimoEventLoopEventOut,
                   [](NimoSemaphore* s) { nimo_semaphore_acquire(s, 0); }, false},
        NotifyCase{"InterruptReleaseIn", 1, 0, NimoEventLoopEventIn,
                   [](NimoSemaphore* s) { in_interrupt([s] { nimo_semaphore_release(s); }); }, true},
        NotifyCase{"InterruptAcquireOut", 1, 1, NimoEventLoopEventOut,
                   [](NimoSemaphore* s) { in_interrupt([s] { nimo_semaphore_acquire(s, 0); }); }, true}),
    [](const testing::TestParamInfo<NotifyCase>& info) { return std::string(info.param.name); });

namespace {

// A misuse and the exact line it must leave behind. The line starts with the place of the crash,
// the thread's name or the interrupt, so a failure in the wrong context is noticed too.
struct SemaphoreCrashCase {
    const char* name;
    std::function<void()> body;
    const char* crash;
};

// Failures name the case rather than dumping its bytes.
void PrintTo(const SemaphoreCrashCase& c, std::ostream* out) {
    *out << c.name;
}

}  // namespace

class NimoSemaphoreCrash : public testing::TestWithParam<SemaphoreCrashCase> {};

// Both the line and the exit code have to match, so a body that returns normally or ends in some
// other way fails the test.
TEST_P(NimoSemaphoreCrash, EndsInTheCrashPath) {
    core_test::CrashResult crash = core_test::run_crashing(GetParam().body);
    EXPECT_EQ(crash_line(crash), GetParam().crash);
    EXPECT_EQ(crash.exit_code, 3);
}

// Limits are checked at allocation: an initial count of 3 with a maximum of 2 is refused, and so
// is a maximum of 0. Null semaphores end in nimo_check, except in the contract's get_link, where
// the line comes from nimo_assert.
INSTANTIATE_TEST_SUITE_P(
    Misuse, NimoSemaphoreCrash,
    testing::Values(
        SemaphoreCrashCase{"InitialAboveMaximum", [] { nimo_semaphore_alloc(2, 3); }, "[TestMain] nimo_check failed"},
        SemaphoreCrashCase{"ZeroMaximum", [] { nimo_semaphore_alloc(0, 0); }, "[TestMain] nimo_check failed"},
        SemaphoreCrashCase{"AllocInInterrupt", [] { in_interrupt([] { nimo_semaphore_alloc(1, 0); }); },
                           "[ISR 116] nimo_check failed"},
        SemaphoreCrashCase{"AcquireNull", [] { nimo_semaphore_acquire(nullptr, 0); }, "[TestMain] nimo_check failed"},
        SemaphoreCrashCase{"ReleaseNull", [] { nimo_semaphore_release(nullptr); }, "[TestMain] nimo_check failed"},
        SemaphoreCrashCase{"CountOfNull", [] { nimo_semaphore_get_count(nullptr); }, "[TestMain] nimo_check failed"},
        SemaphoreCrashCase{"SpaceOfNull", [] { nimo_semaphore_get_space(nullptr); }, "[TestMain] nimo_check failed"},
        SemaphoreCrashCase{"FreeNull", [] { nimo_semaphore_free(nullptr); }, "[TestMain] nimo_check failed"},
        SemaphoreCrashCase{"FreeWhileWatched",
                           [] {
                               NimoSemaphore* semaphore = nimo_semaphore_alloc(1, 0);
                               NimoEventLoop* loop = nimo_event_loop_alloc();
                               // The callback need not fire. The subscription alone ties the
                               // semaphore to the loop, and the free must refuse while that tie
                               // exists.
                               nimo_event_loop_subscribe_semaphore(loop, semaphore, NimoEventLoopEventIn, core_test::mark,
                                                                   nullptr);
                               nimo_semaphore_free(semaphore);
                           },
                           "[TestMain] nimo_check failed"},
        SemaphoreCrashCase{"LinkOfNull", [] { nimo_semaphore_event_loop_contract.get_link(nullptr); },
                           "[TestMain] nimo_assert failed"},
        SemaphoreCrashCase{"LevelOfNoKind",
                           [] {
                               // The semaphore itself is valid, so the crash comes from the event:
                               // the mask is neither In nor Out, and get_level has no answer for
                               // it.
                               NimoSemaphore* semaphore = nimo_semaphore_alloc(1, 0);
                               nimo_semaphore_event_loop_contract.get_level(semaphore, NimoEventLoopEventMask);
                           },
                           "[TestMain] Fatal Error"}),
    [](const testing::TestParamInfo<SemaphoreCrashCase>& info) { return std::string(info.param.name); });
