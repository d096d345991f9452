// Mutexes: ownership, recursion, time-outs and refusals from interrupts.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "FreeRTOS.h"
#include "core_fixture.h"
#include "nimo/core/mutex.h"
#include "nimo/core/thread.h"
#include "sim_cpu.h"
#include "task.h"

using core_test::crash_line;
using core_test::in_interrupt;
using core_test::Task;

namespace {

}  // namespace

// Ownership is compared with the FreeRTOS handle of the running task, so the owner id and the task
// handle have to be the same value. A null owner means the mutex is free, both before the first
// acquire and after the release.
TEST(NimoMutex, OwnerIsTheAcquiringThreadUntilRelease) {
    core_test::run([] {
        NimoMutex* mutex = nimo_mutex_alloc(NimoMutexTypeNormal);
        EXPECT_EQ(nimo_mutex_get_owner(mutex), nullptr);
        EXPECT_EQ(nimo_mutex_acquire(mutex, 0), NimoStatusOk);
        EXPECT_EQ(nimo_mutex_get_owner(mutex), xTaskGetCurrentTaskHandle());
        EXPECT_EQ(nimo_mutex_release(mutex), NimoStatusOk);
        EXPECT_EQ(nimo_mutex_get_owner(mutex), nullptr);
        nimo_mutex_free(mutex);
    });
}

TEST(NimoMutex, ReleaseByAThreadThatDoesNotHoldItIsRefused) {
    core_test::run([] {
        NimoMutex* mutex = nimo_mutex_alloc(NimoMutexTypeNormal);
        // Nobody holds the mutex yet, so even the thread that allocated it is refused: allocation
        // gives no ownership.
        EXPECT_EQ(nimo_mutex_release(mutex), NimoStatusErrorResource);

        // The holder has to run and take the mutex as soon as it is constructed, which its higher
        // priority brings about. Without that, the next release would only repeat the free-mutex
        // case above.
        Task holder("Holder", NimoThreadPriorityHigh, [&] { nimo_mutex_acquire(mutex, NimoWaitForever); });
        EXPECT_EQ(nimo_mutex_release(mutex), NimoStatusErrorResource);
        EXPECT_EQ(nimo_mutex_get_owner(mutex), holder.handle());
    });
}

TEST(NimoMutex, AcquireOfAHeldMutexFailsAtOnceOrAfterTheTimeout) {
    core_test::run([] {
        NimoMutex* mutex = nimo_mutex_alloc(NimoMutexTypeNormal);
        Task holder("Holder", NimoThreadPriorityHigh, [&] { nimo_mutex_acquire(mutex, NimoWaitForever); });

        TickType_t start = xTaskGetTickCount();
        // A timeout of 0 is a plain try: it reports a resource error and no tick passes. A wait
        // that runs out reports a timeout instead, so callers can tell the two apart.
        EXPECT_EQ(nimo_mutex_acquire(mutex, 0), NimoStatusErrorResource);
        EXPECT_EQ(xTaskGetTickCount(), start);
        EXPECT_EQ(nimo_mutex_acquire(mutex, 5), NimoStatusErrorTimeout);
        // The start was read before both attempts, so 5 elapsed ticks also confirm that the first
        // one cost none.
        EXPECT_EQ(xTaskGetTickCount() - start, 5u);
    });
}

TEST(NimoMutex, NormalMutexDoesNotNest) {
    core_test::run([] {
        NimoMutex* mutex = nimo_mutex_alloc(NimoMutexTypeNormal);
        ASSERT_EQ(nimo_mutex_acquire(mutex, 0), NimoStatusOk);
        // The caller itself is the owner here. The timeout of 0 brings the refusal back at once,
        // where an endless wait would block the thread on its own mutex.
        EXPECT_EQ(nimo_mutex_acquire(mutex, 0), NimoStatusErrorResource);
        EXPECT_EQ(nimo_mutex_release(mutex), NimoStatusOk);
        // The refused acquire added no nesting level, so the single release above already freed
        // the mutex.
        EXPECT_EQ(nimo_mutex_release(mutex), NimoStatusErrorResource);
    });
}

TEST(NimoMutex, RecursiveMutexIsFreeOnlyAfterAsManyReleasesAsAcquires) {
    core_test::run([] {
        NimoMutex* mutex = nimo_mutex_alloc(NimoMutexTypeRecursive);
        // Starts as something other than Ok, so it shows whether the waiter's acquire has
        // returned.
        NimoStatus other = NimoStatusError;
        ASSERT_EQ(nimo_mutex_acquire(mutex, 0), NimoStatusOk);
        ASSERT_EQ(nimo_mutex_acquire(mutex, 0), NimoStatusOk);
        Task waiter("Waiter", NimoThreadPriorityHigh, [&] { other = nimo_mutex_acquire(mutex, NimoWaitForever); });

        // Two levels are held. This release takes them from 2 to 1 and reports Ok, yet the owner
        // stays and the waiter remains blocked.
        EXPECT_EQ(nimo_mutex_release(mutex), NimoStatusOk);
        EXPECT_EQ(other, NimoStatusError);
        EXPECT_EQ(nimo_mutex_get_owner(mutex), xTaskGetCurrentTaskHandle());
        EXPECT_EQ(nimo_mutex_release(mutex), NimoStatusOk);
        // The waiter has the higher priority: it takes the mutex at once.
        EXPECT_EQ(other, NimoStatusOk);
        EXPECT_EQ(nimo_mutex_get_owner(mutex), waiter.handle());
        // Ownership has moved to the waiter, so the former owner is now refused like any other
        // thread.
        EXPECT_EQ(nimo_mutex_release(mutex), NimoStatusErrorResource);
    });
}

TEST(NimoMutex, InterruptsAreRefusedButMayAskForTheOwner) {
    core_test::run([] {
        NimoMutex* mutex = nimo_mutex_alloc(NimoMutexTypeNormal);
        ASSERT_EQ(nimo_mutex_acquire(mutex, 0), NimoStatusOk);
        // The results start at values that the checks below reject, so a handler that did not run
        // could not pass.
        NimoStatus acquired = NimoStatusOk;
        NimoStatus released = NimoStatusOk;
        NimoThreadId owner = nullptr;
        in_interrupt([&] {
            acquired = nimo_mutex_acquire(mutex, 0);
            released = nimo_mutex_release(mutex);
            owner = nimo_mutex_get_owner(mutex);
        });
        EXPECT_EQ(acquired, NimoStatusErrorISR);
        EXPECT_EQ(released, NimoStatusErrorISR);
        EXPECT_EQ(owner, xTaskGetCurrentTaskHandle());
        // The refused calls from the interrupt left the mutex with the thread, which can still
        // release it.
        EXPECT_EQ(nimo_mutex_release(mutex), NimoStatusOk);
    });
}

namespace {

// One misuse and the crash line it must end in. The name also becomes the suffix of the test's
// name, so it has to be unique in the suite and valid there.
struct MutexCrashCase {
    const char* name;
    std::function<void()> body;
    const char* crash;
};

// Failures name the case rather than dumping its bytes.
void PrintTo(const MutexCrashCase& c, std::ostream* out) {
    *out << c.name;
}

}  // namespace

class NimoMutexCrash : public testing::TestWithParam<MutexCrashCase> {};

TEST_P(NimoMutexCrash, EndsInTheCrashPath) {
    core_test::CrashResult crash = core_test::run_crashing(GetParam().body);
    EXPECT_EQ(crash_line(crash), GetParam().crash);
    EXPECT_EQ(crash.exit_code, 3);
}

INSTANTIATE_TEST_SUITE_P(
    Misuse, NimoMutexCrash,
    testing::Values(
        MutexCrashCase{"UnknownType", [] { nimo_mutex_alloc(static_cast<NimoMutexType>(2)); }, "[TestMain] Fatal Error"},
        MutexCrashCase{"AcquireNull", [] { nimo_mutex_acquire(nullptr, 0); }, "[TestMain] nimo_check failed"},
        MutexCrashCase{"ReleaseNull", [] { nimo_mutex_release(nullptr); }, "[TestMain] nimo_check failed"},
        MutexCrashCase{"OwnerOfNull", [] { nimo_mutex_get_owner(nullptr); }, "[TestMain] nimo_check failed"},
        MutexCrashCase{"FreeNull", [] { nimo_mutex_free(nullptr); }, "[TestMain] nimo_check failed"},
        MutexCrashCase{"FreeInInterrupt",
                       [] {
                           // Allocated in the thread, so that the free is the only mutex call made
                           // inside the interrupt. The expected line then starts with the
                           // interrupt's tag instead of the thread's name.
                           NimoMutex* mutex = nimo_mutex_alloc(NimoMutexTypeNormal);
                           in_interrupt([mutex] { nimo_mutex_free(mutex); });
                       },
                       "[ISR 116] nimo_check failed"}),
    [](const testing::TestParamInfo<MutexCrashCase>& info) { return std::string(info.param.name); });
