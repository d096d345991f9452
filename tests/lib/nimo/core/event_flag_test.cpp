// Event flags: set, clear and wait from threads; set and clear handed to the timer task from interrupts.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "FreeRTOS.h"
#include "core_fixture.h"
#include "event_groups.h"
#include "nimo/core/event_flag.h"
#include "nimo/core/thread.h"
#include "sim_cpu.h"
#include "task.h"

using core_test::crash_line;
using core_test::in_interrupt;
using core_test::Task;

namespace {

// The word as it is now: clearing nothing returns it unchanged.
uint32_t word(NimoEventFlag* flag) {
    return nimo_event_flag_clear(flag, 0);
}

}  // namespace

TEST(NimoEventFlag, SetReturnsTheWordAfterAndClearTheWordBefore) {
    core_test::run([] {
        NimoEventFlag* flag = nimo_event_flag_alloc();
        EXPECT_EQ(nimo_event_flag_set(flag, 0x5), 0x5u);
        // Bit 23 is the highest flag there is; the SetBit24 case below shows the next one failing
        // the check.
        EXPECT_EQ(nimo_event_flag_set(flag, 0x800000), 0x800005u);
        EXPECT_EQ(nimo_event_flag_clear(flag, 0x4), 0x800005u);
        EXPECT_EQ(word(flag), 0x800001u);
        nimo_event_flag_free(flag);
    });
}

namespace {

struct WaitCase {
    const char* name;
    // The flags set before the wait begins.
    uint32_t word;
    uint32_t flags;
    uint32_t options;
    // What the wait returns: the whole word as it was before clearing, flags not asked for
    // included, or an error code.
    uint32_t result;
    uint32_t word_after;
};

// Failures name the case rather than dumping its bytes.
void PrintTo(const WaitCase& c, std::ostream* out) {
    *out << c.name;
}

}  // namespace

class NimoEventFlagWait : public testing::TestWithParam<WaitCase> {};

TEST_P(NimoEventFlagWait, WithoutWaiting) {
    const WaitCase& c = GetParam();
    core_test::run([&] {
        NimoEventFlag* flag = nimo_event_flag_alloc();
        nimo_event_flag_set(flag, c.word);
        // With a timeout of 0 an unmet wait gives NimoFlagErrorResource. NimoFlagErrorTimeout is
        // for a wait that really let time pass, as in the timeout test below.
        EXPECT_EQ(nimo_event_flag_wait(flag, c.flags, c.options, 0), c.result);
        EXPECT_EQ(word(flag), c.word_after);
    });
}

// In the first case the word is 0x3 and the wait asks for 0x5. Bit 0 is in both, so the wait is
// met, returns all of 0x3 and clears 0x5 from it, which leaves 0x2. The two NoClear cases return
// the same kind of value but leave the word alone.
INSTANTIATE_TEST_SUITE_P(
    Options, NimoEventFlagWait,
    testing::Values(WaitCase{"AnyClearsOnlyTheFlagsAskedFor", 0x3, 0x5, NimoFlagWaitAny, 0x3, 0x2},
                    WaitCase{"AllMet", 0x7, 0x3, NimoFlagWaitAll, 0x7, 0x4},
                    WaitCase{"AllNotMet", 0x1, 0x3, NimoFlagWaitAll, NimoFlagErrorResource, 0x1},
                    WaitCase{"AnyNotMet", 0x2, 0x1, NimoFlagWaitAny, NimoFlagErrorResource, 0x2},
                    WaitCase{"NoClear", 0x3, 0x1, NimoFlagWaitAny | NimoFlagNoClear, 0x3, 0x3},
                    WaitCase{"AllNoClear", 0x3, 0x3, NimoFlagWaitAll | NimoFlagNoClear, 0x3, 0x3}),
    [](const testing::TestParamInfo<WaitCase>& info) { return std::string(info.param.name); });

TEST(NimoEventFlag, WaitTimesOutAfterItsTimeout) {
    core_test::run([] {
        NimoEventFlag* flag = nimo_event_flag_alloc();
        nimo_event_flag_set(flag, 0x2);
        TickType_t start = xTaskGetTickCount();
        // Bit 1 is set but bit 0 never comes, so a wait for both runs out. It must take exactly 10
        // ticks and must not clear the flag that was there.
        EXPECT_EQ(nimo_event_flag_wait(flag, 0x3, NimoFlagWaitAll, 10), NimoFlagErrorTimeout);
        EXPECT_EQ(xTaskGetTickCount() - start, 10u);
        EXPECT_EQ(word(flag), 0x2u);
    });
}

TEST(NimoEventFlag, SetResultLacksTheFlagsAWokenWaiterCleared) {
    core_test::run([] {
        NimoEventFlag* flag = nimo_event_flag_alloc();
        uint32_t seen = 0;
        // The waiter has the higher priority, so it is already blocked in its wait when this
        // constructor returns.
        Task waiter("Waiter", NimoThreadPriorityHigh,
                    [&] { seen = nimo_event_flag_wait(flag, 0x1, NimoFlagWaitAny, NimoWaitForever); });
        // The set makes the word 0x3 and wakes the waiter, which sees 0x3 and clears 0x1 before
        // this call reads its result. That is why 0x2 comes back and not 0x3.
        EXPECT_EQ(nimo_event_flag_set(flag, 0x3), 0x2u);
        EXPECT_EQ(seen, 0x3u);
    });
}

TEST(NimoEventFlag, WaiterForAllWakesOnlyOnceEveryFlagIsSet) {
    core_test::run([] {
        NimoEventFlag* flag = nimo_event_flag_alloc();
        uint32_t seen = 0;
        Task waiter("Waiter", NimoThreadPriorityHigh,
                    [&] { seen = nimo_event_flag_wait(flag, 0x101, NimoFlagWaitAll, NimoWaitForever); });
        nimo_event_flag_set(flag, 0x1);
        // One flag of the two is not enough: the waiter sleeps on, and seen keeps its first value.
        // The second set completes 0x101, and the wait then clears both flags.
        EXPECT_EQ(seen, 0u);
        nimo_event_flag_set(flag, 0x100);
        EXPECT_EQ(seen, 0x101u);
        EXPECT_EQ(word(flag), 0u);
    });
}

TEST(NimoEventFlag, InterruptSetIsDoneByTheTimerTaskBeforeTheThreadResumes) {
    core_test::run([] {
        NimoEventFlag* flag = nimo_event_flag_alloc();
        nimo_event_flag_set(flag, 0x10);
        uint32_t result = 0;
        uint32_t during = 0;
        in_interrupt([&] {
            result = nimo_event_flag_set(flag, 0x3);
            // Read inside the handler, where the timer task has had no chance to run: the word
            // must still be the old 0x10.
            during = xEventGroupGetBitsFromISR(reinterpret_cast<EventGroupHandle_t>(flag));
        });
        // From an interrupt the call returns only the flags it was given, since the new word is
        // not known yet. The word becomes 0x10 | 0x3 = 0x13 once the timer task has run.
        EXPECT_EQ(result, 0x3u);
        EXPECT_EQ(during, 0x10u);
        EXPECT_EQ(word(flag), 0x13u);
    });
}

TEST(NimoEventFlag, InterruptSetWakesAWaitingThread) {
    core_test::run([] {
        NimoEventFlag* flag = nimo_event_flag_alloc();
        uint32_t seen = 0;
        Task waiter("Waiter", NimoThreadPriorityHigh,
                    [&] { seen = nimo_event_flag_wait(flag, 0x4, NimoFlagWaitAny, NimoWaitForever); });
        // When this returns, the timer task has set the flag and the waiter, which ranks above the
        // test thread, has run too, so seen can be read at once.
        in_interrupt([&] { nimo_event_flag_set(flag, 0x4); });
        EXPECT_EQ(seen, 0x4u);
    });
}

TEST(NimoEventFlag, InterruptClearReturnsTheWordBeforeAndClearsLater) {
    core_test::run([] {
        NimoEventFlag* flag = nimo_event_flag_alloc();
        nimo_event_flag_set(flag, 0x7);
        uint32_t result = 0;
        in_interrupt([&] { result = nimo_event_flag_clear(flag, 0x5); });
        // The returned word is the one before the clear. Later the timer task removes 0x5 from
        // 0x7, which leaves 0x2.
        EXPECT_EQ(result, 0x7u);
        EXPECT_EQ(word(flag), 0x2u);
    });
}

TEST(NimoEventFlag, InterruptSetFailsWhenTheTimerTaskQueueIsFull) {
    core_test::run([] {
        NimoEventFlag* flag = nimo_event_flag_alloc();
        std::vector<uint32_t> results;
        // The timer task cannot run while the handler does: its 32 queue entries fill up.
        in_interrupt([&] {
            // The modulo keeps the flag within bits 0 to 23, as bit 24 would fail a check. Calls 0
            // to 31 fill the queue, the last of them with bit 31 % 24 = 7, and call 32 is refused.
            // Its bit 8 was already queued by call 8, so the final word still has all 24 flags.
            for(uint32_t bit = 0; bit < 33; bit++) results.push_back(nimo_event_flag_set(flag, 1u << (bit % 24)));
        });
        ASSERT_EQ(results.size(), 33u);
        EXPECT_EQ(results[31], 1u << 7);
        EXPECT_EQ(results[32], NimoFlagErrorResource);
        EXPECT_EQ(word(flag), 0xFFFFFFu);
    });
}

namespace {

struct EventFlagCrashCase {
    const char* name;
    std::function<void(NimoEventFlag*)> body;
    // Place and message in the form crash_line gives them, so a case also fixes whether the crash
    // is in the thread or in the interrupt.
    const char* crash;
};

// Failures name the case rather than dumping its bytes.
void PrintTo(const EventFlagCrashCase& c, std::ostream* out) {
    *out << c.name;
}

}  // namespace

class NimoEventFlagCrash : public testing::TestWithParam<EventFlagCrashCase> {};

TEST_P(NimoEventFlagCrash, EndsInTheCrashPath) {
    // The flag is allocated inside the child, after its boot, because each boot begins with an
    // empty heap. The lambda needs no capture: GetParam is static and the child inherits the
    // parameter through the fork.
    core_test::CrashResult crash = core_test::run_crashing([] { GetParam().body(nimo_event_flag_alloc()); });
    EXPECT_EQ(crash_line(crash), GetParam().crash);
    EXPECT_EQ(crash.exit_code, 3);
}

INSTANTIATE_TEST_SUITE_P(
    Misuse, NimoEventFlagCrash,
    testing::Values(
        EventFlagCrashCase{"SetBit24", [](NimoEventFlag* f) { nimo_event_flag_set(f, 0x1000000); },
                           "[TestMain] nimo_check failed"},
        EventFlagCrashCase{"ClearBit31", [](NimoEventFlag* f) { nimo_event_flag_clear(f, 0x80000000u); },
                           "[TestMain] nimo_check failed"},
        EventFlagCrashCase{"WaitBit24", [](NimoEventFlag* f) { nimo_event_flag_wait(f, 0x1000001, 0, 0); },
                           "[TestMain] nimo_check failed"},
        EventFlagCrashCase{"WaitInInterrupt",
                           [](NimoEventFlag* f) { in_interrupt([f] { nimo_event_flag_wait(f, 0x1, 0, 0); }); },
                           "[ISR 116] nimo_check failed"},
        EventFlagCrashCase{"AllocInInterrupt", [](NimoEventFlag*) { in_interrupt([] { nimo_event_flag_alloc(); }); },
                           "[ISR 116] nimo_check failed"},
        EventFlagCrashCase{"SetOnNull", [](NimoEventFlag*) { nimo_event_flag_set(nullptr, 0x1); },
                           "[TestMain] nimo_check failed"},
        EventFlagCrashCase{"FreeNull", [](NimoEventFlag*) { nimo_event_flag_free(nullptr); },
                           "[TestMain] nimo_check failed"}),
    [](const testing::TestParamInfo<EventFlagCrashCase>& info) { return std::string(info.param.name); });
