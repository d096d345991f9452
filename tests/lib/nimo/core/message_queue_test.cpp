// Message queues: order, waiting, the interrupt and masked paths, and what a watching event loop hears.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "FreeRTOS.h"
#include "core_fixture.h"
#include "cortex_m.h"
#include "nimo/core/event_loop.h"
#include "nimo/core/message_queue.h"
#include "nimo/core/thread.h"
#include "sim_cpu.h"
#include "task.h"

using core_test::crash_line;
using core_test::in_interrupt;
using core_test::Task;

namespace {

// Runs `body` in the calling thread with interrupts masked.
void masked(const std::function<void()>& body) {
    // The enable at the end is unconditional, so calls must not be nested: an inner one would
    // unmask interrupts for the rest of the outer body. A body that crashes never gets that far.
    cm_disable_irq();
    body();
    cm_enable_irq();
}

// The two situations in which the caller cannot block: inside a handler, and in a thread with
// interrupts masked.
enum class Context { Interrupt, Masked };

// Takes the body by value so that it can be moved into in_interrupt, while masked only borrows it
// for the length of the call.
void run_in(Context context, std::function<void()> body) {
    if(context == Context::Interrupt) {
        in_interrupt(std::move(body));
    } else {
        masked(body);
    }
}


// Binds the queue into a subscribe function of the shape core_test::notifies works with, so the
// shared helper can watch a queue without knowing its type. The result tells whether `action` made
// the loop hear `event`.
bool notifies(NimoMessageQueue* queue, NimoEventLoopEvent event, const std::function<void()>& action) {
    auto subscribe = [queue](NimoEventLoop* loop, NimoEventLoopEvent watched, NimoEventLoopEventCallback callback,
                             void* context) {
        nimo_event_loop_subscribe_message_queue(loop, queue, watched, callback, context);
    };
    return core_test::notifies(queue, subscribe, event, action);
}

// The status is dropped on purpose, since some cases need the put to be refused. The zero timeout
// lets the same helper run in a thread and in an interrupt handler, and a null queue is passed on
// as it is for the crash cases.
void put(NimoMessageQueue* queue) {
    uint32_t message = 3;
    nimo_message_queue_put(queue, &message, 0);
}

// Counterpart of put, with the same zero timeout and ignored status. The message taken out is
// discarded.
void get(NimoMessageQueue* queue) {
    uint32_t message = 0;
    nimo_message_queue_get(queue, &message, 0);
}

// Sixteen bytes, so a queue that copied just one word would lose the text. "message" and its
// terminator take 8 of the 12 characters.
struct Message {
    uint32_t id;
    std::array<char, 12> text;
};

}  // namespace

TEST(NimoMessageQueue, MessagesAreCopiedAndComeOutInOrder) {
    core_test::run([] {
        NimoMessageQueue* queue = nimo_message_queue_alloc(3, sizeof(Message));
        EXPECT_EQ(nimo_message_queue_get_count(queue), 0u);
        EXPECT_EQ(nimo_message_queue_get_space(queue), 3u);
        for(uint32_t id = 1; id <= 3; id++) {
            Message message{id, {"message"}};
            ASSERT_EQ(nimo_message_queue_put(queue, &message, 0), NimoStatusOk);
            // Changing the local after the put would show up in the later string comparison if the
            // queue had stored a pointer instead of the bytes.
            message.text[0] = 'X';  // the queue keeps its own copy
        }
        EXPECT_EQ(nimo_message_queue_get_count(queue), 3u);
        EXPECT_EQ(nimo_message_queue_get_space(queue), 0u);
        // The ids went in as 1, 2, 3 and must come out the same way, which pins first-in,
        // first-out order as well as the contents.
        for(uint32_t id = 1; id <= 3; id++) {
            Message message{};
            ASSERT_EQ(nimo_message_queue_get(queue, &message, 0), NimoStatusOk);
            EXPECT_EQ(message.id, id);
            EXPECT_STREQ(message.text.data(), "message");
        }
        nimo_message_queue_free(queue);
    });
}

TEST(NimoMessageQueue, GetFromAnEmptyQueueFailsAtOnceOrAfterTheTimeout) {
    core_test::run([] {
        NimoMessageQueue* queue = nimo_message_queue_alloc(2, 4);
        uint32_t message = 0;
        TickType_t start = xTaskGetTickCount();
        // A zero timeout reports a lack of resource without letting a tick pass, while a nonzero
        // one reports a timeout after the full wait. Callers can tell the two apart by status.
        EXPECT_EQ(nimo_message_queue_get(queue, &message, 0), NimoStatusErrorResource);
        EXPECT_EQ(xTaskGetTickCount(), start);
        EXPECT_EQ(nimo_message_queue_get(queue, &message, 5), NimoStatusErrorTimeout);
        EXPECT_EQ(xTaskGetTickCount() - start, 5u);
    });
}

TEST(NimoMessageQueue, PutToAFullQueueFailsAtOnceOrAfterTheTimeout) {
    core_test::run([] {
        // With a capacity of one, the first put fills the queue and both later puts have to fail.
        NimoMessageQueue* queue = nimo_message_queue_alloc(1, 4);
        uint32_t message = 7;
        ASSERT_EQ(nimo_message_queue_put(queue, &message, 0), NimoStatusOk);
        TickType_t start = xTaskGetTickCount();
        EXPECT_EQ(nimo_message_queue_put(queue, &message, 0), NimoStatusErrorResource);
        EXPECT_EQ(nimo_message_queue_put(queue, &message, 3), NimoStatusErrorTimeout);
        EXPECT_EQ(xTaskGetTickCount() - start, 3u);
        // Neither the immediate refusal nor the expired wait may leave a message behind.
        EXPECT_EQ(nimo_message_queue_get_count(queue), 1u);
    });
}

TEST(NimoMessageQueue, WaitingGetterReceivesThePutMessage) {
    core_test::run([] {
        NimoMessageQueue* queue = nimo_message_queue_alloc(2, 4);
        uint32_t received = 0;
        // Starts as an error so that the Ok checked below can only come from the getter's own
        // call.
        NimoStatus status = NimoStatusError;
        // The getter needs the higher priority: the checks after the put read its results without
        // joining it, so it must have run by the time the put returns.
        Task getter("Getter", NimoThreadPriorityHigh,
                    [&] { status = nimo_message_queue_get(queue, &received, NimoWaitForever); });
        uint32_t message = 0xC0FFEE;
        EXPECT_EQ(nimo_message_queue_put(queue, &message, 0), NimoStatusOk);
        EXPECT_EQ(status, NimoStatusOk);
        EXPECT_EQ(received, 0xC0FFEEu);
    });
}

TEST(NimoMessageQueue, NullMessageIsAParameterError) {
    core_test::run([] {
        NimoMessageQueue* queue = nimo_message_queue_alloc(2, 4);
        EXPECT_EQ(nimo_message_queue_put(queue, nullptr, 0), NimoStatusErrorParameter);
        EXPECT_EQ(nimo_message_queue_get_count(queue), 0u);
        uint32_t message = 1;
        nimo_message_queue_put(queue, &message, 0);
        // The queue holds a message here, so the error comes from the null destination and not
        // from emptiness. The count staying at 1 shows that the refused get did not consume it.
        EXPECT_EQ(nimo_message_queue_get(queue, nullptr, 0), NimoStatusErrorParameter);
        EXPECT_EQ(nimo_message_queue_get_count(queue), 1u);
    });
}

TEST(NimoMessageQueue, ResetEmptiesTheQueue) {
    core_test::run([] {
        NimoMessageQueue* queue = nimo_message_queue_alloc(3, 4);
        uint32_t message = 1;
        nimo_message_queue_put(queue, &message, 0);
        nimo_message_queue_put(queue, &message, 0);
        EXPECT_EQ(nimo_message_queue_reset(queue), NimoStatusOk);
        EXPECT_EQ(nimo_message_queue_get_count(queue), 0u);
        // Space is checked besides the count, because a reset must give back the slots and not
        // just hide the messages.
        EXPECT_EQ(nimo_message_queue_get_space(queue), 3u);
    });
}

class NimoMessageQueueNoWait : public testing::TestWithParam<Context> {};

TEST_P(NimoMessageQueueNoWait, PutAndGetNeverWait) {
    core_test::run([] {
        NimoMessageQueue* queue = nimo_message_queue_alloc(2, 4);
        uint32_t message = 42;
        uint32_t received = 0;
        // Statuses are collected inside the restricted context and compared after it has ended, so
        // no expectation runs in the handler or with interrupts masked.
        std::vector<NimoStatus> results;
        run_in(GetParam(), [&] {
            // Refused for its timeout alone: the queue is empty, so the put would not have had to
            // wait. The null message is refused next. Two puts then fill both slots, which shows
            // that the refused ones used none, and the fifth finds the queue full.
            results.push_back(nimo_message_queue_put(queue, &message, 1));
            results.push_back(nimo_message_queue_put(queue, nullptr, 0));
            results.push_back(nimo_message_queue_put(queue, &message, 0));
            results.push_back(nimo_message_queue_put(queue, &message, 0));
            results.push_back(nimo_message_queue_put(queue, &message, 0));
        });
        EXPECT_EQ(results, (std::vector<NimoStatus>{NimoStatusErrorParameter, NimoStatusErrorParameter, NimoStatusOk,
                                                    NimoStatusOk, NimoStatusErrorResource}));
        results.clear();
        run_in(GetParam(), [&] {
            // Two messages are ready, yet asking to wait is still a parameter error. The null
            // destination that follows consumes nothing, as both messages come out afterwards and
            // only the fifth get finds the queue empty.
            results.push_back(nimo_message_queue_get(queue, &received, NimoWaitForever));
            results.push_back(nimo_message_queue_get(queue, nullptr, 0));
            results.push_back(nimo_message_queue_get(queue, &received, 0));
            results.push_back(nimo_message_queue_get(queue, &received, 0));
            results.push_back(nimo_message_queue_get(queue, &received, 0));
        });
        EXPECT_EQ(results, (std::vector<NimoStatus>{NimoStatusErrorParameter, NimoStatusErrorParameter, NimoStatusOk,
                                                    NimoStatusOk, NimoStatusErrorResource}));
        EXPECT_EQ(received, 42u);
    });
}

TEST_P(NimoMessageQueueNoWait, CountAndSpaceAreReadWithoutTheKernelLock) {
    core_test::run([] {
        NimoMessageQueue* queue = nimo_message_queue_alloc(5, 4);
        uint32_t message = 1;
        nimo_message_queue_put(queue, &message, 0);
        nimo_message_queue_put(queue, &message, 0);
        uint32_t count = 0;
        uint32_t space = 0;
        // Both figures are read within one context, so they describe the same state: 2 messages in
        // a queue of 5 leave a space of 3.
        run_in(GetParam(), [&] {
            count = nimo_message_queue_get_count(queue);
            space = nimo_message_queue_get_space(queue);
        });
        EXPECT_EQ(count, 2u);
        EXPECT_EQ(space, 3u);
    });
}

TEST_P(NimoMessageQueueNoWait, ResetIsRefused) {
    core_test::run([] {
        NimoMessageQueue* queue = nimo_message_queue_alloc(2, 4);
        uint32_t message = 1;
        nimo_message_queue_put(queue, &message, 0);
        // Starts as Ok so that a reset which never reported anything would fail the check. The ISR
        // error is expected in the masked thread too, not just in a handler, and the stored
        // message must survive the refusal.
        NimoStatus status = NimoStatusOk;
        run_in(GetParam(), [&] { status = nimo_message_queue_reset(queue); });
        EXPECT_EQ(status, NimoStatusErrorISR);
        EXPECT_EQ(nimo_message_queue_get_count(queue), 1u);
    });
}

INSTANTIATE_TEST_SUITE_P(Contexts, NimoMessageQueueNoWait, testing::Values(Context::Interrupt, Context::Masked),
                         [](const testing::TestParamInfo<Context>& info) {
                             // Gives the instances readable names, which gtest requires to be
                             // unique and made of plain name characters.
                             return std::string(info.param == Context::Interrupt ? "Interrupt" : "Masked");
                         });

TEST(NimoMessageQueue, PutFromAnInterruptWakesTheWaitingGetterWhenTheHandlerReturns) {
    core_test::run([] {
        NimoMessageQueue* queue = nimo_message_queue_alloc(1, 4);
        std::string trace;
        uint32_t received = 0;
        // Blocks on the empty queue and adds its letter only once it has been woken, so the trace
        // records when the switch to it took place.
        Task getter("Getter", NimoThreadPriorityHigh, [&] {
            nimo_message_queue_get(queue, &received, NimoWaitForever);
            trace += "g";
        });
        // The put makes the getter ready, but the handler still finishes and writes "i" first. The
        // getter then runs before the interrupted thread continues, giving "igm". A switch put off
        // until a later tick could give "imgg"-free but different order, such as "im" at the time
        // of the check.
        in_interrupt([&] {
            uint32_t message = 9;
            nimo_message_queue_put(queue, &message, 0);
            trace += "i";
        });
        trace += "m";
        EXPECT_EQ(trace, "igm");
        EXPECT_EQ(received, 9u);
    });
}

TEST(NimoMessageQueue, LevelsOfTheEventLoopContract) {
    core_test::run([] {
        const NimoEventLoopContract& contract = nimo_message_queue_event_loop_contract;
        NimoMessageQueue* queue = nimo_message_queue_alloc(2, 4);
        uint32_t message = 1;
        // In means that a message can be taken, Out that one can be put. With a capacity of 2, the
        // empty queue has only Out, one message gives both, and the full queue has only In.
        EXPECT_FALSE(contract.get_level(queue, NimoEventLoopEventIn));
        EXPECT_TRUE(contract.get_level(queue, NimoEventLoopEventOut));
        nimo_message_queue_put(queue, &message, 0);
        EXPECT_TRUE(contract.get_level(queue, NimoEventLoopEventIn));
        EXPECT_TRUE(contract.get_level(queue, NimoEventLoopEventOut));
        nimo_message_queue_put(queue, &message, 0);
        EXPECT_TRUE(contract.get_level(queue, NimoEventLoopEventIn));
        EXPECT_FALSE(contract.get_level(queue, NimoEventLoopEventOut));
    });
}

namespace {

// One row of the notification table. `initial_messages` is how many of the queue's 2 slots are
// filled before watching starts, and `notified` is whether `action` must then be heard as `event`.
struct NotifyCase {
    const char* name;
    uint32_t initial_messages;
    NimoEventLoopEvent event;
    std::function<void(NimoMessageQueue*)> action;
    bool notified;
};

// Failures name the case rather than dumping its bytes.
void PrintTo(const NotifyCase& c, std::ostream* out) {
    *out << c.name;
}

}  // namespace

class NimoMessageQueueNotify : public testing::TestWithParam<NotifyCase> {};

TEST_P(NimoMessageQueueNotify, OnlyChangesReachTheWatchingLoop) {
    const NotifyCase& c = GetParam();
    core_test::run([&] {
        NimoMessageQueue* queue = nimo_message_queue_alloc(2, 4);
        uint32_t message = 5;
        // These puts come before the subscription, so they set the starting level without counting
        // as changes seen by the loop.
        for(uint32_t i = 0; i < c.initial_messages; i++) nimo_message_queue_put(queue, &message, 0);
        EXPECT_EQ(notifies(queue, c.event, [&] { c.action(queue); }), c.notified);
    });
}

// What counts is a message really going in or out, not the level. PutToFullNoIn begins with In
// already true and hears nothing, because the put is refused. ResetOut and InterruptGetOut begin
// with a free slot, so Out is already true, yet removing the message must still be heard.
INSTANTIATE_TEST_SUITE_P(
    Changes, NimoMessageQueueNotify,
    testing::Values(NotifyCase{"PutIn", 0, NimoEventLoopEventIn, put, true},
                    NotifyCase{"PutToFullNoIn", 2, NimoEventLoopEventIn, put, false},
                    NotifyCase{"GetOut", 2, NimoEventLoopEventOut, get, true},
                    NotifyCase{"GetFromEmptyNoOut", 0, NimoEventLoopEventOut, get, false},
                    NotifyCase{"ResetOut", 1, NimoEventLoopEventOut,
                               [](NimoMessageQueue* q) { nimo_message_queue_reset(q); }, true},
                    NotifyCase{"InterruptPutIn", 0, NimoEventLoopEventIn,
                               [](NimoMessageQueue* q) { in_interrupt([q] { put(q); }); }, true},
                    NotifyCase{"InterruptPutWithTimeoutNoIn", 0, NimoEventLoopEventIn,
                               [](NimoMessageQueue* q) {
                                   in_interrupt([q] {
                                       uint32_t message = 3;
                                       // A nonzero timeout is refused in a handler even with room
                                       // in the queue, so nothing is added and the loop must stay
                                       // silent.
                                       nimo_message_queue_put(q, &message, 10);
                                   });
                               },
                               false},
                    NotifyCase{"InterruptGetOut", 1, NimoEventLoopEventOut,
                               [](NimoMessageQueue* q) { in_interrupt([q] { get(q); }); }, true}),
    [](const testing::TestParamInfo<NotifyCase>& info) { return std::string(info.param.name); });

namespace {

// `crash` holds the place and the message together and is compared for equality, so a crash in the
// wrong context fails even when its message is right.
struct QueueCrashCase {
    const char* name;
    std::function<void()> body;
    const char* crash;
};

// Failures name the case rather than dumping its bytes.
void PrintTo(const QueueCrashCase& c, std::ostream* out) {
    *out << c.name;
}

}  // namespace

class NimoMessageQueueCrash : public testing::TestWithParam<QueueCrashCase> {};

TEST_P(NimoMessageQueueCrash, EndsInTheCrashPath) {
    core_test::CrashResult crash = core_test::run_crashing(GetParam().body);
    // The text is checked as well as the exit code, since the code is the same 3 for each kind of
    // crash in the table.
    EXPECT_EQ(crash_line(crash), GetParam().crash);
    EXPECT_EQ(crash.exit_code, 3);
}

// The expected text differs by entry point: the queue functions fail a nimo_check, the contract's
// get_link fails a nimo_assert on null, and get_level ends in a fatal error for an event it does
// not handle. Handler cases report "ISR 116" in place of the thread's name.
INSTANTIATE_TEST_SUITE_P(
    Misuse, NimoMessageQueueCrash,
    testing::Values(
        QueueCrashCase{"NoMessages", [] { nimo_message_queue_alloc(0, 4); }, "[TestMain] nimo_check failed"},
        QueueCrashCase{"EmptyMessages", [] { nimo_message_queue_alloc(4, 0); }, "[TestMain] nimo_check failed"},
        QueueCrashCase{"AllocMasked", [] { masked([] { nimo_message_queue_alloc(1, 1); }); },
                       "[TestMain] nimo_check failed"},
        QueueCrashCase{"AllocInInterrupt", [] { in_interrupt([] { nimo_message_queue_alloc(1, 1); }); },
                       "[ISR 116] nimo_check failed"},
        QueueCrashCase{"FreeMasked",
                       [] {
                           // Allocated before masking, because allocating with interrupts masked
                           // is itself a crash and would hide the one under test.
                           NimoMessageQueue* queue = nimo_message_queue_alloc(1, 1);
                           masked([queue] { nimo_message_queue_free(queue); });
                       },
                       "[TestMain] nimo_check failed"},
        QueueCrashCase{"FreeWhileWatched",
                       [] {
                           NimoMessageQueue* queue = nimo_message_queue_alloc(1, 1);
                           NimoEventLoop* loop = nimo_event_loop_alloc();
                           // The subscription is still in place when the queue is freed, and that
                           // is what the check rejects. A watched queue has to be unsubscribed
                           // first.
                           nimo_event_loop_subscribe_message_queue(loop, queue, NimoEventLoopEventIn, core_test::mark, nullptr);
                           nimo_message_queue_free(queue);
                       },
                       "[TestMain] nimo_check failed"},
        QueueCrashCase{"PutToNull", [] { put(nullptr); }, "[TestMain] nimo_check failed"},
        QueueCrashCase{"GetFromNull", [] { get(nullptr); }, "[TestMain] nimo_check failed"},
        QueueCrashCase{"CountOfNull", [] { nimo_message_queue_get_count(nullptr); }, "[TestMain] nimo_check failed"},
        QueueCrashCase{"SpaceOfNull", [] { nimo_message_queue_get_space(nullptr); }, "[TestMain] nimo_check failed"},
        QueueCrashCase{"ResetNull", [] { nimo_message_queue_reset(nullptr); }, "[TestMain] nimo_check failed"},
        QueueCrashCase{"LinkOfNull", [] { nimo_message_queue_event_loop_contract.get_link(nullptr); },
                       "[TestMain] nimo_assert failed"},
        QueueCrashCase{"LevelOfAFlag",
                       [] {
                           NimoMessageQueue* queue = nimo_message_queue_alloc(1, 1);
                           // The queue is valid, so the crash comes from the event alone: a flag
                           // edge is neither In nor Out.
                           nimo_message_queue_event_loop_contract.get_level(queue, NimoEventLoopEventFlagEdge);
                       },
                       "[TestMain] Fatal Error"}),
    [](const testing::TestParamInfo<QueueCrashCase>& info) { return std::string(info.param.name); });
