// The event loop's tick hook in virtual time: its period, its place behind the
// timers, and how a late loop catches up.
#include "nimo/core/event_loop_tick.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core_fixture.h"
#include "nimo/core/event_loop.h"
#include "nimo/core/event_loop_timer.h"
#include "nimo/core/kernel.h"
#include "nimo/core/thread.h"

namespace {

// Runs `body` on a fresh chip and fails when it did not reach its end (a crash
// halts the processor and abandons the body silently).
void run_to_end(const std::function<void()>& body) {
    // Set only after body returns, so a body abandoned halfway leaves it false and the check below
    // fails with the captured log.
    bool finished = false;
    core_test::run([&] {
        body();
        finished = true;
    });
    EXPECT_TRUE(finished) << core_test::log_output();
}

// Checks the exit code and the crash line together. The searched text runs from the thread tag
// through the message to the start of the register dump, so a longer message or another thread's
// tag does not match.
void expect_crash(const core_test::CrashResult& result, const std::string& message,
                  const std::string& place = "[TestMain] ") {
    EXPECT_EQ(result.exit_code, 3);
    EXPECT_NE(result.output.find("[CRASH]" + place + message + "\r\n\tr0 : "), std::string::npos) << result.output;
}

// Context shared by the hook and the test body: it records when each call came and stops the loop
// after a set number of calls. Times are relative to construction, not to the start of the loop.
struct Ticks {
    Ticks(NimoEventLoop* owner, size_t calls, uint32_t block_first = 0)
        : loop(owner), start(nimo_get_tick()), stop_after(calls), block_first_for(block_first) {}

    NimoEventLoop* loop;
    uint32_t start;
    size_t stop_after;
    // Ticks the first call spends blocking; 0 means it does not block.
    uint32_t block_first_for;
    std::vector<uint32_t> at;  // ticks since start
    // Order of callbacks, one letter per call: "k" for the hook, "t" for the timer in the test
    // that has one.
    std::string trace;
};

void on_tick(void* context) {
    auto* ticks = static_cast<Ticks*>(context);
    // The time is taken before any blocking, so an entry shows when the call began, not when it
    // ended.
    ticks->at.push_back(nimo_get_tick() - ticks->start);
    ticks->trace += "k";
    if(ticks->at.size() == 1 && ticks->block_first_for) nimo_delay_tick(ticks->block_first_for);
    // Compared after the push, so the call that brings the count to stop_after is itself recorded.
    // With stop_after 0 this never matches and something else has to stop the loop.
    if(ticks->at.size() == ticks->stop_after) nimo_event_loop_stop(ticks->loop);
}

}  // namespace

TEST(EventLoopTick, CallsBackEveryInterval) {
    run_to_end([] {
        NimoEventLoop* loop = nimo_event_loop_alloc();
        Ticks ticks(loop, 4);
        nimo_event_loop_tick_set(loop, 25, on_tick, &ticks);
        nimo_event_loop_run(loop);
        EXPECT_EQ(ticks.at, (std::vector<uint32_t>{25, 50, 75, 100}));
        nimo_event_loop_free(loop);
    });
}

TEST(EventLoopTick, PeriodCountsFromTheStartOfRun) {
    run_to_end([] {
        NimoEventLoop* loop = nimo_event_loop_alloc();
        Ticks ticks(loop, 1);
        nimo_event_loop_tick_set(loop, 10, on_tick, &ticks);
        // Ticks took its start before this delay, so the call is expected at 7 + 10 = 17; a period
        // counted from tick_set would give 10.
        nimo_delay_tick(7);
        nimo_event_loop_run(loop);
        EXPECT_EQ(ticks.at, std::vector<uint32_t>{17});
        nimo_event_loop_free(loop);
    });
}

TEST(EventLoopTick, LateLoopCatchesUpOnePeriodPerIteration) {
    run_to_end([] {
        NimoEventLoop* loop = nimo_event_loop_alloc();
        // The first call comes at 10 and blocks for 35, until 45. The calls due at 20, 30 and 40
        // then all run at 45, and the one due at 50 is on time again.
        Ticks ticks(loop, 5, 35);
        nimo_event_loop_tick_set(loop, 10, on_tick, &ticks);
        nimo_event_loop_run(loop);
        // Unlike a periodic timer, the periods missed while blocked are made up.
        EXPECT_EQ(ticks.at, (std::vector<uint32_t>{10, 45, 45, 45, 50}));
        nimo_event_loop_free(loop);
    });
}

TEST(EventLoopTick, WaitsForIterationsInWhichNoTimerFired) {
    run_to_end([] {
        NimoEventLoop* loop = nimo_event_loop_alloc();
        Ticks ticks(loop, 2);
        NimoEventLoopTimer* timer = nimo_event_loop_timer_alloc(
            loop, [](void* context) { static_cast<Ticks*>(context)->trace += "t"; }, NimoEventLoopTimerTypePeriodic,
            &ticks);
        // Timer and hook both fall due at 10 and at 20. The timer's "t" comes first each time, and
        // the hook follows in a later iteration at the same tick, hence "tktk" with no delay in
        // the times.
        nimo_event_loop_timer_start(timer, 10);
        nimo_event_loop_tick_set(loop, 10, on_tick, &ticks);
        nimo_event_loop_run(loop);
        EXPECT_EQ(ticks.trace, "tktk");
        EXPECT_EQ(ticks.at, (std::vector<uint32_t>{10, 20}));
        nimo_event_loop_timer_free(timer);
        nimo_event_loop_free(loop);
    });
}

TEST(EventLoopTick, NullCallbackRemovesTheHook) {
    run_to_end([] {
        NimoEventLoop* loop = nimo_event_loop_alloc();
        Ticks ticks(loop, 1);
        nimo_event_loop_tick_set(loop, 10, on_tick, &ticks);
        // The null callback replaces the hook set just above. Had that hook survived, it would
        // have run at 10, left an entry in ticks.at and stopped the loop.
        nimo_event_loop_tick_set(loop, 10, nullptr, nullptr);
        // With the hook gone nothing in Ticks can stop the loop, so this one-shot timer ends the
        // run at 100, ten periods in.
        NimoEventLoopTimer* stopper = nimo_event_loop_timer_alloc(
            loop, [](void* context) { nimo_event_loop_stop(static_cast<NimoEventLoop*>(context)); },
            NimoEventLoopTimerTypeOnce, loop);
        nimo_event_loop_timer_start(stopper, 100);
        nimo_event_loop_run(loop);
        EXPECT_TRUE(ticks.at.empty());
        nimo_event_loop_timer_free(stopper);
        nimo_event_loop_free(loop);
    });
}

TEST(EventLoopTick, MisuseCrashes) {
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas in the table cannot capture anything.
        void (*misuse)();
        // Tag of the thread expected to crash, which is the caller of tick_set and not necessarily
        // the loop's owner.
        const char* place;
    };
    const Case cases[] = {
        {"zero interval", [] { nimo_event_loop_tick_set(nimo_event_loop_alloc(), 0, [](void*) {}, nullptr); },
         "[TestMain] "},
        {"null loop", [] { nimo_event_loop_tick_set(nullptr, 10, [](void*) {}, nullptr); }, "[TestMain] "},
        {"another thread",
         [] {
             // Static so that the captureless thread body below can reach it; it is assigned anew
             // on each call.
             static NimoEventLoop* loop;
             loop = nimo_event_loop_alloc();
             NimoThread* other = nimo_thread_alloc_ex(
                 "Helper", 4096,
                 [](void*) -> int32_t {
                     nimo_event_loop_tick_set(loop, 10, [](void*) {}, nullptr);
                     return 0;
                 },
                 nullptr);
             nimo_thread_start(other);
             nimo_thread_join(other);
         },
         "[Helper] "},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_crash(core_test::run_crashing(c.misuse), "nimo_check failed", c.place);
    }
}
