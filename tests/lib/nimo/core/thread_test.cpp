// Threads: life cycle, reaping, flags and standard input and output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core_fixture.h"
#include "nimo/core/kernel.h"
#include "nimo/core/string.h"
#include "nimo/core/thread.h"

namespace {

// These tests run their bodies inside core_test::run, or core_test::run_crashing where a halt may
// come; only the state name test needs neither. The usual order is allocate, configure, start,
// join, free, and the misuse table shows that renaming or freeing a running thread is fatal.
// Thread bodies and callbacks are lambdas without captures or plain functions, so they share data
// with the test through statics such as this vector.
std::vector<NimoThreadState> states;

// Keeps only the order of the transitions. The thread is not recorded, so the list makes sense
// only while a single thread reports to it.
void record_state(NimoThread*, NimoThreadState state, void*) {
    states.push_back(state);
}

int32_t return_seven(void*) {
    return 7;
}

}  // namespace

// The join returns only after Stopped has been reported, so all four states can be compared
// straight after it. The comparison stands before the second start because the callback stays
// registered for the next cycle.
TEST(Thread, LifeCycleEndsStoppedAfterTheReaperAndCanStartAgain) {
    core_test::run([] {
        states.clear();
        NimoThread* thread = nimo_thread_alloc_ex("Worker", 1024, return_seven, nullptr);
        nimo_thread_set_state_callback(thread, record_state);
        nimo_thread_start(thread);
        EXPECT_TRUE(nimo_thread_join(thread));
        EXPECT_EQ(thread->ret, 7);
        EXPECT_EQ(states, (std::vector<NimoThreadState>{NimoThreadStateStarting, NimoThreadStateRunning,
                                                        NimoThreadStateStopping, NimoThreadStateStopped}));
        // Nothing is configured again here. Since a start without a callback is fatal, the
        // callback must have survived the first run.
        nimo_thread_start(thread);
        EXPECT_TRUE(nimo_thread_join(thread));
        EXPECT_TRUE(nimo_thread_join(thread));  // already reaped: at once
        nimo_thread_free(thread);
    });
}

TEST(Thread, ApplicationIdIsInheritedFromTheCreator) {
    // Static, so that the thread body can reach it without a capture; a capturing lambda would not
    // convert to the function pointer the thread API takes.
    static std::string child_appid;
    core_test::run([] {
        // The test thread is created before the scheduler starts, like "Init".
        EXPECT_STREQ(nimo_thread_get_appid(nimo_thread_get_current_id()), "driver");
        NimoThread* parent = nimo_thread_alloc_ex(
            "Parent", 2048,
            [](void*) -> int32_t {
                NimoThread* child = nimo_thread_alloc();
                // Assigning to the std::string copies the text, which has to outlive the child
                // freed below.
                child_appid = child->appid;
                EXPECT_EQ(child->priority, NimoThreadPriorityNormal);
                nimo_thread_free(child);
                return 0;
            },
            nullptr);
        // Set before the start, because the child is allocated as soon as the parent's body runs
        // and takes over the id at that moment.
        nimo_thread_set_appid(parent, "parent");
        nimo_thread_start(parent);
        nimo_thread_join(parent);
        nimo_thread_free(parent);
        // A null id and FreeRTOS's own idle task, which no nimo_thread_alloc call here created,
        // both report "system".
        EXPECT_STREQ(nimo_thread_get_appid(nullptr), "system");
        EXPECT_STREQ(nimo_thread_get_appid(xTaskGetIdleTaskHandle()), "system");
    });
    EXPECT_EQ(child_appid, "parent");
}

// The rows show that a size must be a multiple of four and not zero: 1026 leaves a remainder of 2
// and is refused. At the upper end 262140 is 65535 words of four bytes and passes the check, while
// 262144 is one word more and fails it.
TEST(Thread, StackSizeLimits) {
    struct Case {
        size_t size;
        const char* outcome;  // the crash line, or "" when the size is taken
    };
    // 262140 passes the size check; no heap of this chip can hold it.
    for(Case c : {Case{262140, "[TestMain] out of memory"}, Case{4, ""}, Case{262144, "[TestMain] nimo_check failed"},
                  Case{1026, "[TestMain] nimo_check failed"}, Case{0, "[TestMain] nimo_check failed"}}) {
        // The thread is never started, so 4 bytes can be accepted here without having to hold a
        // working stack.
        auto result = core_test::run_crashing([c] {
            NimoThread* thread = nimo_thread_alloc();
            nimo_thread_set_stack_size(thread, c.size);
        });
        if(*c.outcome == 0) {
            EXPECT_EQ(result.exit_code, 0) << c.size << "\n" << result.output;
        } else {
            EXPECT_EQ(core_test::crash_line(result), c.outcome) << c.size;
        }
    }
}

// Each misuse gets its own run_crashing call, because the halt ends the run and nothing after it
// would execute.
TEST(Thread, MisuseIsFatal) {
    struct Case {
        const char* name;
        void (*misuse)();
        const char* message;
    };
    const Case cases[] = {
        {"join itself", [] { nimo_thread_join(nimo_thread_get_current()); }, "nimo_check failed"},
        {"free running", [] { nimo_thread_free(nimo_thread_get_current()); }, "nimo_check failed"},
        {"configure running", [] { nimo_thread_set_name(nimo_thread_get_current(), "x"); }, "nimo_check failed"},
        {"priority above 31", [] { nimo_thread_set_priority(nimo_thread_alloc(), NimoThreadPriority(32)); },
         "nimo_check failed"},
        {"start without callback",
         [] {
             NimoThread* thread = nimo_thread_alloc();
             // The stack size is given so that the callback is the piece left out. Both omissions
             // could end in the same message, which would not tell them apart.
             nimo_thread_set_stack_size(thread, 512);
             nimo_thread_start(thread);
         },
         "nimo_check failed"},
        {"service returns",
         [] {
             nimo_thread_start(nimo_thread_alloc_service("Svc", 1024, return_seven, nullptr));
             // Gives the service time to run and return. Without the wait the body could finish
             // before the fatal return happens.
             nimo_delay_tick(5);
         },
         "Service threads MUST NOT return"},
    };
    for(const Case& c : cases) {
        auto result = core_test::run_crashing(c.misuse);
        EXPECT_EQ(result.exit_code, 3) << c.name;
        EXPECT_NE(result.output.find(c.message), std::string::npos) << c.name << "\n" << result.output;
    }
}

TEST(ThreadFlags, WaitResults) {
    core_test::run([] {
        // With nothing pending, a timeout of 0 gives the resource error at once, while a real wait
        // that runs out gives the timeout error.
        EXPECT_EQ(nimo_thread_flags_wait(0x1, NimoFlagWaitAny, 0), NimoFlagErrorResource);
        uint32_t start = nimo_get_tick();
        EXPECT_EQ(nimo_thread_flags_wait(0x1, NimoFlagWaitAny, 10), NimoFlagErrorTimeout);
        EXPECT_EQ(nimo_get_tick() - start, 10u);
        EXPECT_EQ(nimo_thread_flags_set(nimo_thread_get_current_id(), 0x80000000u), NimoFlagErrorParameter);
        EXPECT_EQ(nimo_thread_flags_set(nullptr, 1), NimoFlagErrorParameter);

        NimoThreadId self = nimo_thread_get_current_id();
        EXPECT_EQ(nimo_thread_flags_set(self, 0x5), 0x5u);
        // Any: returns what is there, clears only the bits asked for.
        EXPECT_EQ(nimo_thread_flags_wait(0x1, NimoFlagWaitAny, 0), 0x5u);
        // NoClear leaves 0x4 pending, so the next wait still finds it and clears it. The last one
        // finds nothing and, with a timeout of 0, gets the resource error.
        EXPECT_EQ(nimo_thread_flags_wait(0x4, NimoFlagWaitAny | NimoFlagNoClear, 0), 0x4u);
        EXPECT_EQ(nimo_thread_flags_wait(0x4, NimoFlagWaitAny, 0), 0x4u);
        EXPECT_EQ(nimo_thread_flags_wait(0x4, NimoFlagWaitAny, 0), NimoFlagErrorResource);
    });
}

// The setter delivers 0x1 after 2 ticks and 0x2 after 4. The first bit alone must not end the
// wait, so it returns 0x3 at tick 4, far from its timeout of 100.
TEST(ThreadFlags, WaitAllCollectsBitsThatArriveSeparately) {
    core_test::run([] {
        static NimoThreadId waiter;
        waiter = nimo_thread_get_current_id();
        NimoThread* setter = nimo_thread_alloc_ex(
            "Setter", 1024,
            [](void*) -> int32_t {
                nimo_delay_tick(2);
                nimo_thread_flags_set(waiter, 0x1);
                nimo_delay_tick(2);
                nimo_thread_flags_set(waiter, 0x2);
                return 0;
            },
            nullptr);
        // The count of exactly 4 ticks needs the setter to begin its first delay in the tick in
        // which `start` is read, hence the high priority.
        nimo_thread_set_priority(setter, NimoThreadPriorityHigh);
        nimo_thread_start(setter);
        uint32_t start = nimo_get_tick();
        EXPECT_EQ(nimo_thread_flags_wait(0x3, NimoFlagWaitAll, 100), 0x3u);
        EXPECT_EQ(nimo_get_tick() - start, 4u);
        nimo_thread_join(setter);
        nimo_thread_free(setter);
    });
}

// Compares the boundaries of the writes and not just the joined text: "ab" and "c\n" arriving as
// one piece would fail.
TEST(ThreadStdout, LinesReachTheRouteWhole) {
    static std::vector<std::string> writes;
    core_test::run([] {
        writes.clear();
        nimo_thread_set_stdout_callback(
            [](const char* data, size_t size, void*) { writes.emplace_back(data, size); }, nullptr);
        nimo_thread_stdout_write("ab", 2);
        nimo_thread_stdout_write("c\n", 2);  // flushes "ab", then passes "c\n" whole
        nimo_thread_stdout_write("d\ne", 3);  // up to the line feed, "e" stays
        EXPECT_EQ(writes, (std::vector<std::string>{"ab", "c\n", "d\n"}));
        nimo_thread_stdout_flush();
        EXPECT_EQ(writes.back(), "e");
        nimo_thread_stdout_flush();
        EXPECT_EQ(writes.size(), 4u);  // nothing left: no empty write
    });
}

// The body never flushes and "tail" has no line feed, so only the flush at the end of the thread
// can bring it to the log.
TEST(ThreadStdout, TextWithoutLineFeedIsFlushedWhenTheThreadEnds) {
    core_test::run([] {
        NimoThread* thread = nimo_thread_alloc_ex(
            "Printer", 2048,
            [](void*) -> int32_t {
                nimo_thread_stdout_write("tail", 4);
                return 0;
            },
            nullptr);
        nimo_thread_start(thread);
        nimo_thread_join(thread);
        nimo_thread_free(thread);
    });
    EXPECT_NE(core_test::log_output().find("tail"), std::string::npos);
}

TEST(ThreadStdin, UnreadBytesComeFirstThenTheCallback) {
    core_test::run([] {
        NimoThread* self = nimo_thread_get_current();
        // Places two bytes as already read but not consumed. The read of 4 takes "xy" from here
        // and asks the callback for the remaining 2, giving "xykk".
        nimo_string_set_str(self->input.unread_buffer, "xy");
        nimo_thread_set_stdin_callback(
            [](char* buffer, size_t size, NimoWait, void*) -> size_t {
                for(size_t i = 0; i < size; i++) buffer[i] = 'k';
                return size;
            },
            nullptr);
        char buffer[5] = {};
        EXPECT_EQ(nimo_thread_stdin_read(buffer, 4, 0), 4u);
        EXPECT_EQ(std::string(buffer, 4), "xykk");
        nimo_thread_set_stdin_callback(nullptr, nullptr);
        // Zero bytes without a callback also proves that the first read used up "xy".
        EXPECT_EQ(nimo_thread_stdin_read(buffer, 4, 0), 0u);
    });
}

TEST(Thread, StateNames) {
    EXPECT_STREQ(nimo_thread_state_name(eRunning), "Running");
    EXPECT_STREQ(nimo_thread_state_name(eInvalid), "Invalid");
    // In FreeRTOS eInvalid is 5 and the last state, so 6 is the first value without a name.
    EXPECT_STREQ(nimo_thread_state_name(static_cast<eTaskState>(6)), "?");
}
