// The pipe: transfer both ways, breaking from either side, what a survivor can
// still do, freeing in either order, event-loop callbacks and misuse.
#include "containers/pipe.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "cli_fixture.h"
#include "core_fixture.h"
#include "nimo/core/event_loop_timer.h"
#include "nimo/core/kernel.h"
#include "nimo/core/memmgr.h"
#include "nimo/core/thread.h"

namespace {

using cli_test::Helper;

// Checks the two-sided pipe: transfer, blocking and timing, what is left after one side is freed,
// event-loop callbacks, use as a thread's standard input and output, and misuse that must crash.
// Scenarios run in virtual time, so elapsed ticks can be compared with tight bounds. Where a call
// has to block, it runs in a helper thread while the test thread acts on the other side; leaving
// the helper's scope joins it, and its result is read after that. A side in an event loop is
// attached before its callbacks are set and detached before it is freed.
std::string receive(PipeSide* side, size_t length) {
    std::string text(length, '\0');
    text.resize(pipe_receive(side, text.data(), length));
    return text;
}

TEST(Pipe, CarriesBytesBothWays) {
    core_test::run([] {
        PipeSideBundle pipe = pipe_alloc(16, 1);
        EXPECT_EQ(pipe_send(pipe.alices_side, "ping", 4), 4u);
        EXPECT_EQ(pipe_bytes_available(pipe.bobs_side), 4u);
        EXPECT_EQ(receive(pipe.bobs_side, 4), "ping");
        EXPECT_EQ(pipe_send(pipe.bobs_side, "pong", 4), 4u);
        EXPECT_EQ(receive(pipe.alices_side, 4), "pong");
        // All bytes have been read on both sides, so the full capacity of 16 is free again.
        EXPECT_EQ(pipe_spaces_available(pipe.alices_side), 16u);
        EXPECT_EQ(pipe_state(pipe.alices_side), PipeStateOpen);
        pipe_free(pipe.alices_side);
        pipe_free(pipe.bobs_side);
    });
}

TEST(Pipe, EachSideHasItsOwnReceiveSettings) {
    core_test::run([] {
        // The first settings are for what Alice receives, the second for what Bob receives. Space
        // is counted in the other side's buffer, so Alice sees 32 and Bob sees 8.
        PipeSideBundle pipe = pipe_alloc_ex(PipeSideReceiveSettings{8, 1}, PipeSideReceiveSettings{32, 1});
        EXPECT_EQ(pipe_spaces_available(pipe.alices_side), 32u);  // into Bob's receive buffer
        EXPECT_EQ(pipe_spaces_available(pipe.bobs_side), 8u);
        pipe_free(pipe.alices_side);
        pipe_free(pipe.bobs_side);
    });
}

TEST(Pipe, SurvivorDrainsWhatWaitsThenReadsShortAndSendsNothing) {
    core_test::run([] {
        PipeSideBundle pipe = pipe_alloc(16, 1);
        pipe_send(pipe.bobs_side, "abc", 3);
        pipe_free(pipe.bobs_side);
        EXPECT_EQ(pipe_state(pipe.alices_side), PipeStateBroken);
        uint32_t start = nimo_get_tick();
        // Five bytes are asked for and three were waiting. On a broken pipe the call hands over
        // those three instead of waiting for the rest, and it must do so within 100 ticks.
        EXPECT_EQ(receive(pipe.alices_side, 5), "abc");
        EXPECT_LE(nimo_get_tick() - start, 100u);
        // Bytes sent now would never be read by anyone: none are taken.
        EXPECT_EQ(pipe_send(pipe.alices_side, "xyz", 3), 0u);
        pipe_free(pipe.alices_side);
    });
}

TEST(Pipe, BlockedSendNoticesTheBreakWithinTheCheckPeriod) {
    core_test::run([] {
        PipeSideBundle pipe = pipe_alloc(8, 1);
        uint32_t start = nimo_get_tick();
        size_t sent = 0;
        {
            // Nobody reads, so the first 8 of the 16 bytes fill Bob's buffer and the sender blocks
            // with the other 8. The break ends the call, which reports the 8 it had placed.
            Helper sender([&] { sent = pipe_send(pipe.alices_side, "0123456789abcdef", 16); });
            nimo_delay_ms(50);
            pipe_free(pipe.bobs_side);
        }
        EXPECT_EQ(sent, 8u);
        uint32_t elapsed = nimo_get_tick() - start;
        EXPECT_GE(elapsed, 50u);
        // 50 until the break, at most 100 until the blocked sender checks the pipe again, and 2
        // for rounding: 152 at the latest.
        EXPECT_LE(elapsed, 50u + 100u + 2u);
        pipe_free(pipe.alices_side);
    });
}

TEST(Pipe, ReceiveWaitsForEveryByteOnAnOpenPipe) {
    core_test::run([] {
        PipeSideBundle pipe = pipe_alloc(16, 1);
        pipe_send(pipe.alices_side, "abc", 3);
        uint32_t start = nimo_get_tick();
        std::string got;
        {
            Helper receiver([&] { got = receive(pipe.bobs_side, 4); });
            // The wait spans several of the 100-tick checks for a broken pipe, so a receive that
            // gave up at such a check would show here as a short read.
            nimo_delay_ms(300);
            // The string is assigned when the receive returns, so an empty one means the helper is
            // still blocked, although three bytes are waiting.
            EXPECT_TRUE(got.empty());
            pipe_send(pipe.alices_side, "d", 1);
        }
        EXPECT_EQ(got, "abcd");
        EXPECT_GE(nimo_get_tick() - start, 300u);
        pipe_free(pipe.alices_side);
        pipe_free(pipe.bobs_side);
    });
}

// Which side goes first; the test frees the other one as the survivor.
struct FreeOrder {
    const char* name;
    bool alice_first;
};

class PipeFreeOrder : public testing::TestWithParam<FreeOrder> {};

TEST_P(PipeFreeOrder, ReleasesEverything) {
    bool alice_first = GetParam().alice_first;
    core_test::run([alice_first] {
        size_t before = memmgr_get_free_heap();
        PipeSideBundle pipe = pipe_alloc(64, 1);
        // Nine bytes are left unread on purpose: freeing must give back the heap even when a
        // buffer still holds data.
        pipe_send(pipe.alices_side, "left over", 9);
        pipe_free(alice_first ? pipe.alices_side : pipe.bobs_side);
        PipeSide* survivor = alice_first ? pipe.bobs_side : pipe.alices_side;
        EXPECT_EQ(pipe_state(survivor), PipeStateBroken);
        pipe_free(survivor);
        EXPECT_EQ(memmgr_get_free_heap(), before);
    });
}

INSTANTIATE_TEST_SUITE_P(Orders, PipeFreeOrder,
                         testing::Values(FreeOrder{"AliceFirst", true}, FreeOrder{"BobFirst", false}),
                         [](const testing::TestParamInfo<FreeOrder>& info) { return info.param.name; });

// The side under test sits in a loop of the test thread; the loop runs for
// 50 ms of virtual time unless a callback stops it earlier.
struct LoopScenario {
    NimoEventLoop* loop;
    NimoEventLoopTimer* timer;
    // Counted by the callback itself, and copied out before the scenario goes.
    int calls = 0;
    int stop_after = 0;  // 0: never stop from the callback
};

// Timer callback that ends the loop; its context is the loop, not a scenario.
void stop_loop(void* context) {
    nimo_event_loop_stop(static_cast<NimoEventLoop*>(context));
}

void count_call(PipeSide*, void* context) {
    auto* scenario = static_cast<LoopScenario*>(context);
    // The count is at least 1 when compared, so a `stop_after` of 0 never matches and the loop is
    // left to the timer.
    if(++scenario->calls == scenario->stop_after) nimo_event_loop_stop(scenario->loop);
}

// Subscribes Alice's side to the break, frees Bob and returns how often the callback ran. The
// flags choose edge or level triggering, and `stop_after` ends the loop from inside the callback.
int broken_calls(NimoEventLoopEvent flags, int stop_after) {
    int calls = 0;
    core_test::run([&] {
        PipeSideBundle pipe = pipe_alloc(16, 1);
        LoopScenario scenario{nimo_event_loop_alloc(), nullptr, 0, stop_after};
        scenario.timer = nimo_event_loop_timer_alloc(scenario.loop, stop_loop, NimoEventLoopTimerTypeOnce, scenario.loop);
        // Ends the loop after 50 ms for the edge case, where the single callback does not stop it.
        nimo_event_loop_timer_start(scenario.timer, 50);
        pipe_attach_to_event_loop(pipe.alices_side, scenario.loop);
        pipe_set_callback_context(pipe.alices_side, &scenario);
        pipe_set_broken_callback(pipe.alices_side, count_call, flags);
        // The break happens after subscribing but before the loop runs, so the loop finds it
        // pending when it starts.
        pipe_free(pipe.bobs_side);
        nimo_event_loop_run(scenario.loop);
        calls = scenario.calls;
        // Freeing an attached side is fatal, so it is detached first. The timer then goes before
        // the loop it was made for.
        pipe_detach_from_event_loop(pipe.alices_side);
        pipe_free(pipe.alices_side);
        nimo_event_loop_timer_free(scenario.timer);
        nimo_event_loop_free(scenario.loop);
    });
    return calls;
}

TEST(PipeEvents, EdgeTriggeredBrokenCallbackRunsOncePerBreak) {
    EXPECT_EQ(broken_calls(NimoEventLoopEventFlagEdge, 0), 1);
}

TEST(PipeEvents, LevelTriggeredBrokenCallbackRepeatsWhileBroken) {
    // Zero flags mean level triggering: the break is a lasting condition, so the callback is run
    // again until it stops the loop at its fifth call.
    EXPECT_EQ(broken_calls(static_cast<NimoEventLoopEvent>(0), 5), 5);
}

TEST(PipeEvents, NoBrokenCallbackWhileOpen) {
    core_test::run([] {
        PipeSideBundle pipe = pipe_alloc(16, 1);
        NimoEventLoop* loop = nimo_event_loop_alloc();
        NimoEventLoopTimer* timer = nimo_event_loop_timer_alloc(loop, stop_loop, NimoEventLoopTimerTypeOnce, loop);
        // Nothing else would end this loop, as no break comes and the callback is expected to stay
        // silent.
        nimo_event_loop_timer_start(timer, 50);
        LoopScenario scenario{loop, timer, 0, 0};
        pipe_attach_to_event_loop(pipe.bobs_side, loop);
        pipe_set_callback_context(pipe.bobs_side, &scenario);
        pipe_set_broken_callback(pipe.bobs_side, count_call, static_cast<NimoEventLoopEvent>(0));
        nimo_event_loop_run(loop);
        EXPECT_EQ(scenario.calls, 0);
        pipe_detach_from_event_loop(pipe.bobs_side);
        pipe_free(pipe.bobs_side);
        pipe_free(pipe.alices_side);
        nimo_event_loop_timer_free(timer);
        nimo_event_loop_free(loop);
    });
}

struct Reader {
    NimoEventLoop* loop;
    // Everything read so far; its length also decides when the loop stops.
    std::string got;
};

// Takes one byte per call and leaves the rest waiting, so reading `hello` needs five calls. The
// fifth byte stops the loop; with level triggering, the four before it each bring another call.
void read_one_byte(PipeSide* side, void* context) {
    auto* reader = static_cast<Reader*>(context);
    char c = 0;
    pipe_receive(side, &c, 1);
    reader->got += c;
    if(reader->got.size() == 5) nimo_event_loop_stop(reader->loop);
}

TEST(PipeEvents, LevelTriggeredDataCallbackRunsUntilEveryByteIsRead) {
    core_test::run([] {
        PipeSideBundle pipe = pipe_alloc(16, 1);
        Reader reader{nimo_event_loop_alloc(), ""};
        pipe_attach_to_event_loop(pipe.bobs_side, reader.loop);
        pipe_set_callback_context(pipe.bobs_side, &reader);
        pipe_set_data_arrived_callback(pipe.bobs_side, read_one_byte, static_cast<NimoEventLoopEvent>(0));
        pipe_send(pipe.alices_side, "hello", 5);
        nimo_event_loop_run(reader.loop);
        EXPECT_EQ(reader.got, "hello");
        pipe_detach_from_event_loop(pipe.bobs_side);
        pipe_free(pipe.bobs_side);
        pipe_free(pipe.alices_side);
        nimo_event_loop_free(reader.loop);
    });
}

// Both sides in one loop: detaching one must leave the other's subscriptions alone.
TEST(PipeEvents, DetachingOneSideKeepsTheOtherSubscribed) {
    core_test::run([] {
        PipeSideBundle pipe = pipe_alloc(16, 1);
        Reader reader{nimo_event_loop_alloc(), ""};
        pipe_attach_to_event_loop(pipe.bobs_side, reader.loop);
        pipe_set_callback_context(pipe.bobs_side, &reader);
        pipe_set_data_arrived_callback(pipe.bobs_side, read_one_byte, static_cast<NimoEventLoopEvent>(0));
        // Alice joins and leaves the loop after Bob has subscribed, so a detach that removed too
        // much would take Bob's data callback with it and `hello` would not be collected.
        pipe_attach_to_event_loop(pipe.alices_side, reader.loop);
        pipe_detach_from_event_loop(pipe.alices_side);
        // Sending does not depend on being attached: Alice is out of the loop by now.
        pipe_send(pipe.alices_side, "hello", 5);
        nimo_event_loop_run(reader.loop);
        EXPECT_EQ(reader.got, "hello");
        pipe_detach_from_event_loop(pipe.bobs_side);
        pipe_free(pipe.bobs_side);
        pipe_free(pipe.alices_side);
        nimo_event_loop_free(reader.loop);
    });
}

// Writes a line, reads three bytes and echoes them through the calling thread's standard streams,
// in a thread of its own. Returns how many bytes the read gave.
size_t write_through_stdout(PipeSide* side) {
    size_t result = 0;
    {
    // The extra braces join the thread before `result` is returned; in one scope with the return,
    // the value could be copied while the thread was still reading.
    Helper writer([&] {
        pipe_install_as_stdio(side);
        nimo_thread_stdout_write("out\r\n", 5);
        char buffer[3] = {};
        result = nimo_thread_stdin_read(buffer, 3, 0);
        nimo_thread_stdout_write(buffer, result);
        // The echoed bytes carry no line end, so they are flushed while the pipe is still
        // installed. After that the callbacks are cleared, before the thread ends.
        nimo_thread_stdout_flush();
        nimo_thread_set_stdout_callback(nullptr, nullptr);
        nimo_thread_set_stdin_callback(nullptr, nullptr);
    });
    }
    return result;
}

TEST(Pipe, AsStandardInputAndOutputWaitsForTheWholeRead) {
    core_test::run([] {
        PipeSideBundle pipe = pipe_alloc(16, 1);
        // Two of the three bytes wait from the start and the third comes 20 ms later, so a read
        // that settled for what was there would return 2.
        pipe_send(pipe.alices_side, "ab", 2);
        size_t read = 0;
        {
            Helper feeder([&] {
                nimo_delay_ms(20);
                pipe_send(pipe.alices_side, "c", 1);
            });
            read = write_through_stdout(pipe.bobs_side);
        }
        EXPECT_EQ(read, 3u);
        // Five bytes of `out` with its line end plus the three echoed ones make 8.
        EXPECT_EQ(receive(pipe.alices_side, 8), "out\r\nabc");
        pipe_free(pipe.bobs_side);
        pipe_free(pipe.alices_side);
    });
}

// One way to break the pipe's rules, given a fresh open pipe and an empty loop.
struct Misuse {
    const char* name;
    std::function<void(PipeSideBundle, NimoEventLoop*)> action;
};

class PipeMisuse : public testing::TestWithParam<Misuse> {};

// The action is expected to end the run with exit code 3, which is why nothing is freed after it.
// The captured output is shown if the code differs.
TEST_P(PipeMisuse, IsFatal) {
    auto action = GetParam().action;
    core_test::CrashResult crash = core_test::run_crashing([action] {
        PipeSideBundle pipe = pipe_alloc(16, 1);
        action(pipe, nimo_event_loop_alloc());
    });
    EXPECT_EQ(crash.exit_code, 3) << crash.output;
}

void noop(PipeSide*, void*) {}

// Where a rule concerns flags, the side is attached first, so that the missing loop is not what
// trips the check. The In and Out bits may not be passed in: callers give the triggering flags,
// and the setter itself stands for the direction.
INSTANTIATE_TEST_SUITE_P(
    Cases, PipeMisuse,
    testing::Values(
        Misuse{"AttachTwice",
               [](PipeSideBundle p, NimoEventLoop* loop) {
                   pipe_attach_to_event_loop(p.alices_side, loop);
                   pipe_attach_to_event_loop(p.alices_side, loop);
               }},
        Misuse{"DetachUnattached", [](PipeSideBundle p, NimoEventLoop*) { pipe_detach_from_event_loop(p.bobs_side); }},
        Misuse{"FreeAttached",
               [](PipeSideBundle p, NimoEventLoop* loop) {
                   pipe_attach_to_event_loop(p.alices_side, loop);
                   pipe_free(p.alices_side);
               }},
        Misuse{"CallbackWithoutLoop",
               [](PipeSideBundle p, NimoEventLoop*) {
                   pipe_set_data_arrived_callback(p.alices_side, noop, static_cast<NimoEventLoopEvent>(0));
               }},
        Misuse{"InBitInFlags",
               [](PipeSideBundle p, NimoEventLoop* loop) {
                   pipe_attach_to_event_loop(p.alices_side, loop);
                   pipe_set_data_arrived_callback(p.alices_side, noop, NimoEventLoopEventIn);
               }},
        Misuse{"OutBitInFlags",
               [](PipeSideBundle p, NimoEventLoop* loop) {
                   pipe_attach_to_event_loop(p.alices_side, loop);
                   pipe_set_broken_callback(p.alices_side, noop, NimoEventLoopEventOut);
               }},
        Misuse{"NullSide", [](PipeSideBundle, NimoEventLoop*) { pipe_state(nullptr); }}),
    [](const testing::TestParamInfo<Misuse>& info) { return info.param.name; });

}  // namespace
