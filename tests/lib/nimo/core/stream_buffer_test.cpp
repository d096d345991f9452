// Stream buffers: capacity, the trigger level, interrupts, and what a watching event loop hears.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "FreeRTOS.h"
#include "core_fixture.h"
#include "nimo/core/event_loop.h"
#include "nimo/core/stream_buffer.h"
#include "nimo/core/thread.h"
#include "sim_cpu.h"
#include "task.h"

using core_test::crash_line;
using core_test::in_interrupt;
using core_test::Task;

namespace {

// Adapts the stream buffer's own subscribe call to the callable that core_test::notifies expects,
// with the buffer captured by value. The result tells whether the loop heard `event` while
// `action` ran, so an action that changes nothing should give false.
bool notifies(NimoStreamBuffer* stream_buffer, NimoEventLoopEvent event, const std::function<void()>& action) {
    auto subscribe = [stream_buffer](NimoEventLoop* loop, NimoEventLoopEvent watched,
                                     NimoEventLoopEventCallback callback, void* context) {
        nimo_event_loop_subscribe_stream_buffer(loop, stream_buffer, watched, callback, context);
    };
    return core_test::notifies(stream_buffer, subscribe, event, action);
}

// Offers `length` zero bytes with a timeout of 0, so it returns at once and can also be called
// from an interrupt handler. The result is the number of bytes accepted, which may be less than
// `length`. Keep `length` at 64 or below, the size of the source array.
size_t send(NimoStreamBuffer* stream_buffer, size_t length) {
    std::array<uint8_t, 64> bytes{};
    return nimo_stream_buffer_send(stream_buffer, bytes.data(), length, 0);
}

// Takes up to `length` bytes without waiting and throws them away; only the count matters to the
// callers. The 64-byte array is the upper limit for `length`.
size_t receive(NimoStreamBuffer* stream_buffer, size_t length) {
    std::array<uint8_t, 64> bytes{};
    return nimo_stream_buffer_receive(stream_buffer, bytes.data(), length, 0);
}

}  // namespace

TEST(NimoStreamBuffer, HoldsExactlyItsSize) {
    core_test::run([] {
        NimoStreamBuffer* stream_buffer = nimo_stream_buffer_alloc(16, 1);
        EXPECT_EQ(nimo_stream_buffer_spaces_available(stream_buffer), 16u);
        // A send that does not fit is cut rather than refused: 20 bytes offered to 16 free places
        // store 16.
        EXPECT_EQ(send(stream_buffer, 20), 16u);
        EXPECT_EQ(nimo_stream_buffer_bytes_available(stream_buffer), 16u);
        EXPECT_EQ(nimo_stream_buffer_spaces_available(stream_buffer), 0u);
        // On a full buffer the same rule gives 0, not an error.
        EXPECT_EQ(send(stream_buffer, 1), 0u);
        nimo_stream_buffer_free(stream_buffer);
    });
}

// Eleven bytes pass through a capacity of 8, so the second send has to wrap around the end of the
// storage. After "abcdef" goes in and four bytes come out, "ef" remains; "ghijk" makes that 7
// bytes, and taking three gives "efg" and leaves the 4 bytes "hijk".
TEST(NimoStreamBuffer, BytesComeOutInOrder) {
    core_test::run([] {
        NimoStreamBuffer* stream_buffer = nimo_stream_buffer_alloc(8, 1);
        EXPECT_EQ(nimo_stream_buffer_send(stream_buffer, "abcdef", 6, 0), 6u);
        std::array<char, 8> got{};
        EXPECT_EQ(nimo_stream_buffer_receive(stream_buffer, got.data(), 4, 0), 4u);
        EXPECT_EQ(nimo_stream_buffer_send(stream_buffer, "ghijk", 5, 0), 5u);
        // The second part is written behind the first four characters, so the comparison below
        // covers the joint between the two sends.
        EXPECT_EQ(nimo_stream_buffer_receive(stream_buffer, got.data() + 4, 3, 0), 3u);
        EXPECT_EQ(std::string(got.data(), 7), "abcdefg");
        EXPECT_EQ(nimo_stream_buffer_bytes_available(stream_buffer), 4u);
    });
}

TEST(NimoStreamBuffer, ReceiveFromAnEmptyBufferWaitsUpToItsTimeout) {
    core_test::run([] {
        NimoStreamBuffer* stream_buffer = nimo_stream_buffer_alloc(8, 1);
        std::array<uint8_t, 4> got{};
        TickType_t start = xTaskGetTickCount();
        // Nothing ever sends here, so the call must give up by itself with 0 bytes, after the full
        // 7 ticks and not earlier.
        EXPECT_EQ(nimo_stream_buffer_receive(stream_buffer, got.data(), got.size(), 7), 0u);
        EXPECT_EQ(xTaskGetTickCount() - start, 7u);
    });
}

// The reader outranks the test's own task, so it runs as soon as it can and blocks before the
// first send. Three bytes stay below the trigger level of 4 and leave it asleep. The fourth wakes
// it, and it preempts the sender, so `received` is already set when send returns.
TEST(NimoStreamBuffer, BlockedReaderWakesAtTheTriggerLevel) {
    core_test::run([] {
        NimoStreamBuffer* stream_buffer = nimo_stream_buffer_alloc(16, 4);
        size_t received = 0;
        Task reader("Reader", NimoThreadPriorityHigh, [&] {
            std::array<uint8_t, 16> got{};
            // The request is for 16 bytes, but a woken reader takes what is there, here 4; the
            // trigger level decides when it wakes, not how much it gets.
            received = nimo_stream_buffer_receive(stream_buffer, got.data(), got.size(), NimoWaitForever);
        });
        send(stream_buffer, 3);
        EXPECT_EQ(received, 0u);
        send(stream_buffer, 1);
        EXPECT_EQ(received, 4u);
    });
}

// Both helpers pass a timeout of 0, which suits a handler, since it cannot block. Of 6 bytes
// offered 4 fit, 3 are taken out again and 1 is left for the task to count.
TEST(NimoStreamBuffer, InterruptsSendAndReceiveWithoutWaiting) {
    core_test::run([] {
        NimoStreamBuffer* stream_buffer = nimo_stream_buffer_alloc(4, 1);
        size_t sent = 0;
        size_t received = 0;
        in_interrupt([&] {
            sent = send(stream_buffer, 6);
            received = receive(stream_buffer, 3);
        });
        EXPECT_EQ(sent, 4u);
        EXPECT_EQ(received, 3u);
        EXPECT_EQ(nimo_stream_buffer_bytes_available(stream_buffer), 1u);
    });
}

// Waking a task from a handler must not run it inside the handler. The expected trace is "irm":
// the handler finishes its own work, then the high priority reader runs, and only after it the
// interrupted test task goes on.
TEST(NimoStreamBuffer, SendFromAnInterruptWakesTheReaderWhenTheHandlerReturns) {
    core_test::run([] {
        NimoStreamBuffer* stream_buffer = nimo_stream_buffer_alloc(8, 2);
        std::string trace;
        // The reader must already be blocked when the interrupt comes, which its high priority
        // ensures. The 2 bytes sent then meet the trigger level of 2 exactly.
        Task reader("Reader", NimoThreadPriorityHigh, [&] {
            std::array<uint8_t, 8> got{};
            nimo_stream_buffer_receive(stream_buffer, got.data(), got.size(), NimoWaitForever);
            trace += "r";
        });
        in_interrupt([&] {
            send(stream_buffer, 2);
            trace += "i";
        });
        trace += "m";
        EXPECT_EQ(trace, "irm");
    });
}

// The levels are plain state: In means at least one byte is stored, Out means at least one place
// is free. With a size of 2, one stored byte makes both true, and the second byte ends Out. The
// trigger level of 2 plays no part in either.
TEST(NimoStreamBuffer, LevelsOfTheEventLoopContract) {
    core_test::run([] {
        const NimoEventLoopContract& contract = nimo_stream_buffer_event_loop_contract;
        NimoStreamBuffer* stream_buffer = nimo_stream_buffer_alloc(2, 2);
        EXPECT_FALSE(contract.get_level(stream_buffer, NimoEventLoopEventIn));
        EXPECT_TRUE(contract.get_level(stream_buffer, NimoEventLoopEventOut));
        // Below the trigger level there is already something to take.
        send(stream_buffer, 1);
        EXPECT_TRUE(contract.get_level(stream_buffer, NimoEventLoopEventIn));
        EXPECT_TRUE(contract.get_level(stream_buffer, NimoEventLoopEventOut));
        send(stream_buffer, 1);
        EXPECT_FALSE(contract.get_level(stream_buffer, NimoEventLoopEventOut));
    });
}

// Notification is stricter than the In level, which is already true with one byte. The bytes add
// up over the three calls: 3 stay below the level of 4 and are silent, then 4 reaches it and 5
// goes beyond it.
TEST(NimoStreamBuffer, InIsToldOnlyOnceTheTriggerLevelIsReached) {
    core_test::run([] {
        NimoStreamBuffer* stream_buffer = nimo_stream_buffer_alloc(16, 4);
        EXPECT_FALSE(notifies(stream_buffer, NimoEventLoopEventIn, [&] { send(stream_buffer, 3); }));
        EXPECT_TRUE(notifies(stream_buffer, NimoEventLoopEventIn, [&] { send(stream_buffer, 1); }));
        // Above the level, every further write is news too.
        EXPECT_TRUE(notifies(stream_buffer, NimoEventLoopEventIn, [&] { send(stream_buffer, 1); }));
    });
}

namespace {

// One row of the notification table: `initial_bytes` are stored before the loop watches, then
// `action` runs, and `notified` says whether `event` must be heard.
struct NotifyCase {
    const char* name;
    size_t initial_bytes;
    NimoEventLoopEvent event;
    std::function<void(NimoStreamBuffer*)> action;
    bool notified;
};

// Failures name the case rather than dumping its bytes.
void PrintTo(const NotifyCase& c, std::ostream* out) {
    *out << c.name;
}

}  // namespace

class NimoStreamBufferNotify : public testing::TestWithParam<NotifyCase> {};

TEST_P(NimoStreamBufferNotify, OnlyChangesReachTheWatchingLoop) {
    const NotifyCase& c = GetParam();
    core_test::run([&] {
        NimoStreamBuffer* stream_buffer = nimo_stream_buffer_alloc(4, 1);
        // Filling comes before the subscription, so these bytes are the starting state and not the
        // change under test. The count must not exceed the capacity of 4, or the case would start
        // with fewer bytes than it states.
        send(stream_buffer, c.initial_bytes);
        EXPECT_EQ(notifies(stream_buffer, c.event, [&] { c.action(stream_buffer); }), c.notified);
    });
}

// The two silent cases are calls that move no bytes: a send to a buffer already holding 4 of 4,
// and a receive from an empty one. The others move at least one byte, from a task or from an
// interrupt, and must be heard in both contexts.
INSTANTIATE_TEST_SUITE_P(
    Changes, NimoStreamBufferNotify,
    testing::Values(NotifyCase{"SendToFullNoIn", 4, NimoEventLoopEventIn,
                               [](NimoStreamBuffer* s) { send(s, 1); }, false},
                    NotifyCase{"ReceiveOut", 2, NimoEventLoopEventOut,
                               [](NimoStreamBuffer* s) { receive(s, 1); }, true},
                    NotifyCase{"ReceiveFromEmptyNoOut", 0, NimoEventLoopEventOut,
                               [](NimoStreamBuffer* s) { receive(s, 1); }, false},
                    NotifyCase{"InterruptSendIn", 0, NimoEventLoopEventIn,
                               [](NimoStreamBuffer* s) { in_interrupt([s] { send(s, 2); }); }, true},
                    NotifyCase{"InterruptReceiveOut", 3, NimoEventLoopEventOut,
                               [](NimoStreamBuffer* s) { in_interrupt([s] { receive(s, 3); }); }, true}),
    [](const testing::TestParamInfo<NotifyCase>& info) { return std::string(info.param.name); });

namespace {

// One misuse and the crash line it must produce. The line is compared as a whole, including the
// bracketed name of the task that was running.
struct StreamCrashCase {
    const char* name;
    std::function<void()> body;
    const char* crash;
};

// Failures name the case rather than dumping its bytes.
void PrintTo(const StreamCrashCase& c, std::ostream* out) {
    *out << c.name;
}

}  // namespace

class NimoStreamBufferCrash : public testing::TestWithParam<StreamCrashCase> {};

TEST_P(NimoStreamBufferCrash, EndsInTheCrashPath) {
    // The body runs as a crashing program whose output and exit code are collected, so the test
    // itself goes on after the halt.
    core_test::CrashResult crash = core_test::run_crashing(GetParam().body);
    EXPECT_EQ(crash_line(crash), GetParam().crash);
    EXPECT_EQ(crash.exit_code, 3);
}

// Size 0 is refused, and so is a trigger level above the size, with 17 for 16 as the nearest wrong
// value; a level equal to the size is allowed, as the contract test uses 2 for 2. Note the
// differing endings: the public calls end in nimo_check, get_link in nimo_assert, and an unknown
// event kind in a fatal error.
INSTANTIATE_TEST_SUITE_P(
    Misuse, NimoStreamBufferCrash,
    testing::Values(
        StreamCrashCase{"ZeroSize", [] { nimo_stream_buffer_alloc(0, 0); }, "[TestMain] nimo_check failed"},
        StreamCrashCase{"TriggerLevelOneAboveTheSize", [] { nimo_stream_buffer_alloc(16, 17); },
                        "[TestMain] nimo_check failed"},
        StreamCrashCase{"TriggerLevelFarAboveTheSize", [] { nimo_stream_buffer_alloc(16, 1000); },
                        "[TestMain] nimo_check failed"},
        StreamCrashCase{"FreeWhileWatched",
                        [] {
                            NimoStreamBuffer* stream_buffer = nimo_stream_buffer_alloc(4, 1);
                            NimoEventLoop* loop = nimo_event_loop_alloc();
                            nimo_event_loop_subscribe_stream_buffer(loop, stream_buffer, NimoEventLoopEventOut, core_test::mark,
                                                                    nullptr);
                            // The subscription made above is still in place, and freeing a watched
                            // buffer would leave the loop with a dangling pointer. The free must
                            // therefore stop in a check.
                            nimo_stream_buffer_free(stream_buffer);
                        },
                        "[TestMain] nimo_check failed"},
        StreamCrashCase{"SendToNull", [] { send(nullptr, 1); }, "[TestMain] nimo_check failed"},
        StreamCrashCase{"ReceiveFromNull", [] { receive(nullptr, 1); }, "[TestMain] nimo_check failed"},
        StreamCrashCase{"BytesOfNull", [] { nimo_stream_buffer_bytes_available(nullptr); },
                        "[TestMain] nimo_check failed"},
        StreamCrashCase{"SpacesOfNull", [] { nimo_stream_buffer_spaces_available(nullptr); },
                        "[TestMain] nimo_check failed"},
        StreamCrashCase{"FreeNull", [] { nimo_stream_buffer_free(nullptr); }, "[TestMain] nimo_check failed"},
        StreamCrashCase{"LinkOfNull", [] { nimo_stream_buffer_event_loop_contract.get_link(nullptr); },
                        "[TestMain] nimo_assert failed"},
        StreamCrashCase{"LevelOfNoKind",
                        [] {
                            NimoStreamBuffer* stream_buffer = nimo_stream_buffer_alloc(4, 1);
                            // The mask is not a single event kind, so there is no level to report
                            // for it, even though the buffer itself is valid.
                            nimo_stream_buffer_event_loop_contract.get_level(stream_buffer, NimoEventLoopEventMask);
                        },
                        "[TestMain] Fatal Error"}),
    [](const testing::TestParamInfo<StreamCrashCase>& info) { return std::string(info.param.name); });
