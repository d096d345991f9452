// The event loop: level, edge and once subscriptions, turn-taking between ready
// objects, custom events, pending callbacks, stopping, and misuse.
#include "nimo/core/event_loop.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core_fixture.h"
#include "nimo/core/kernel.h"
#include "nimo/core/log.h"
#include "nimo/core/message_queue.h"
#include "nimo/core/semaphore.h"
#include "nimo/core/stream_buffer.h"
#include "nimo/core/thread.h"
#include "sim_cpu.h"

namespace {

// Runs `body` on a fresh chip and fails when it did not reach its end (a crash
// halts the processor and abandons the body silently).
void run_to_end(const std::function<void()>& body) {
    bool finished = false;
    core_test::run([&] {
        body();
        finished = true;
    });
    EXPECT_TRUE(finished) << core_test::log_output();
}

constexpr unsigned kTestIrq = 100;

void expect_crash(const core_test::CrashResult& result, const std::string& message,
                  const std::string& place = "[TestMain] ") {
    EXPECT_EQ(result.exit_code, 3);
    // The register line that must follow the message proves that the message ends there; a longer
    // text with the same beginning does not match.
    EXPECT_NE(result.output.find("[CRASH]" + place + message + "\r\n\tr0 : "), std::string::npos) << result.output;
}

// A thread beside the test's own, joined and freed when the helper goes.
class Helper {
public:
    explicit Helper(std::function<void()> body, const char* name = "Helper") : body_(std::move(body)) {
        // body_ is set before the thread exists, since the thread may enter it as soon as it is
        // started.
        thread_ = nimo_thread_alloc_ex(name, 4096, entry, this);
        nimo_thread_start(thread_);
    }
    ~Helper() {
        // The join blocks until the body has returned, so the end of a Helper's scope is the point
        // where its work is known to be done. The thread may be freed only after that. What the
        // body captures by reference must outlive the Helper.
        nimo_thread_join(thread_);
        nimo_thread_free(thread_);
    }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

private:
    static int32_t entry(void* context) {
        static_cast<Helper*>(context)->body_();
        return 0;
    }

    std::function<void()> body_;
    NimoThread* thread_;
};

// Raises the test interrupt, running `handler`, at `ticks` (and half a tick) from now.
std::function<void()>* irq_action;
void raise_later(uint32_t ticks, std::function<void()>* handler) {
    // Only the pointer is kept, so the function must live until the interrupt has run: callers
    // pass a local of a body that waits for it, or a static. There is one slot, so a second call
    // before the first interrupt fires would replace its action.
    irq_action = handler;
    sim::cpu::set_handler(sim::cpu::kIrqBase + kTestIrq, [] { (*irq_action)(); });
    sim::cpu::set_priority(sim::cpu::kIrqBase + kTestIrq, 0x40);
    sim::cpu::enable_irq(kTestIrq);
    // The extra 500,000 ns put the interrupt between two ticks, after the tick count has moved on.
    // With ticks = 10, code woken by it reads start + 10 and neither value beside it.
    uint64_t when = sim::cpu::tick_time_ns(nimo_get_tick() + ticks) + 500'000;
    sim::cpu::at(when, [] { sim::cpu::raise_irq(kTestIrq); });
}

void stop_on_custom_event(NimoEventLoop* loop) {
    // Gives a run a certain end. The test raises a custom event before the run or from a helper,
    // and the loop stops on reaching it; without that, a loop with nothing ready would wait for
    // good. The context is the loop itself.
    nimo_event_loop_set_custom_event_callback(
        loop, [](uint32_t, void* context) { nimo_event_loop_stop(static_cast<NimoEventLoop*>(context)); }, loop);
}

int take(NimoEventLoopObject* queue) {
    // Stays -1 when the queue is empty, a value the tests never put. The timeout of 0 keeps a
    // callback from blocking its own loop.
    int value = -1;
    EXPECT_EQ(nimo_message_queue_get(static_cast<NimoMessageQueue*>(queue), &value, 0), NimoStatusOk);
    return value;
}

void put(NimoMessageQueue* queue, int value) {
    // A full queue fails at once and does not block. The assertion leaves only this helper, so the
    // calling test goes on after a failure.
    ASSERT_EQ(nimo_message_queue_put(queue, &value, 0), NimoStatusOk);
}

// One object of each kind, filled so that the level of `event` holds or not.
enum class Kind { Queue, Semaphore, Stream };

struct Subject {
    Kind kind;
    void* object;

    static Subject make(Kind kind, NimoEventLoopEvent event, bool ready) {
        // event has to be a bare direction here. With the edge flag still in it the comparison
        // would fail and In would be taken for Out, so the caller masks the flags off first.
        bool in = event == NimoEventLoopEventIn;
        switch(kind) {
        case Kind::Queue: {
            NimoMessageQueue* queue = nimo_message_queue_alloc(in ? 2 : 1, sizeof(int));
            // For In, ready means a message is there; for Out it means there is room, so the
            // message goes in exactly when both values agree. Out with ready = false puts one
            // message into a queue of one, which is then full.
            if(in == ready) put(queue, 1);
            return {kind, queue};
        }
        case Kind::Semaphore:
            // For In the count is 1 or 0 of 2. For Out the maximum is 1, so a count of 0 leaves
            // room for a release and a count of 1 does not.
            return {kind, in ? nimo_semaphore_alloc(2, ready ? 1 : 0) : nimo_semaphore_alloc(1, ready ? 0 : 1)};
        case Kind::Stream: {
            NimoStreamBuffer* stream = nimo_stream_buffer_alloc(in ? 4 : 1, 1);
            // The same rule as for the queue: one byte makes the In stream readable, or fills the
            // Out stream, which holds only one.
            if(in == ready) {
                EXPECT_EQ(nimo_stream_buffer_send(stream, "x", 1, 0), 1u);
            }
            return {kind, stream};
        }
        }
        return {kind, nullptr};
    }

    void subscribe(NimoEventLoop* loop, NimoEventLoopEvent event, NimoEventLoopEventCallback callback,
                   void* context) const {
        // Unlike make, this passes event on with its flags, so the edge case reaches the loop as
        // such.
        switch(kind) {
        case Kind::Queue:
            nimo_event_loop_subscribe_message_queue(loop, static_cast<NimoMessageQueue*>(object), event, callback,
                                                    context);
            break;
        case Kind::Semaphore:
            nimo_event_loop_subscribe_semaphore(loop, static_cast<NimoSemaphore*>(object), event, callback, context);
            break;
        case Kind::Stream:
            nimo_event_loop_subscribe_stream_buffer(loop, static_cast<NimoStreamBuffer*>(object), event, callback,
                                                    context);
            break;
        }
    }

    void release() const {
        // The test unsubscribes the object before this call, so no loop is still linked to it when
        // its memory goes.
        switch(kind) {
        case Kind::Queue:
            nimo_message_queue_free(static_cast<NimoMessageQueue*>(object));
            break;
        case Kind::Semaphore:
            nimo_semaphore_free(static_cast<NimoSemaphore*>(object));
            break;
        case Kind::Stream:
            nimo_stream_buffer_free(static_cast<NimoStreamBuffer*>(object));
            break;
        }
    }
};

struct Calls {
    Calls() = default;
    explicit Calls(NimoEventLoop* owner) : loop(owner) {}

    // Stays null where the callback neither stops the loop nor asks it anything.
    NimoEventLoop* loop = nullptr;
    int count = 0;
    // The tick of each call, for tests that check when a call came as well as how many there were.
    std::vector<uint32_t> ticks;
    std::string trace;
};

void count_call(NimoEventLoopObject*, void* context) {
    auto* calls = static_cast<Calls*>(context);
    // Nothing is taken from the object, so under a level subscription it stays ready and is due
    // for another call. Tests that use this either stop the loop in time or subscribe by edge.
    calls->count++;
    calls->ticks.push_back(nimo_get_tick());
}

}  // namespace

TEST(EventLoop, LevelAtSubscriptionDecidesTheFirstCall) {
    struct Case {
        const char* name;
        Kind kind;
        NimoEventLoopEvent event;
        bool ready;
        int calls;
    };
    const NimoEventLoopEvent in = NimoEventLoopEventIn;
    const NimoEventLoopEvent out = NimoEventLoopEventOut;
    const auto in_edge = static_cast<NimoEventLoopEvent>(NimoEventLoopEventIn | NimoEventLoopEventFlagEdge);
    // Each row sets the level before the subscription is made. A level subscription must notice it
    // at once, while the edge one in the last row reports only what happens afterwards and so gets
    // no call.
    const Case cases[] = {
        {"queue holding a message", Kind::Queue, in, true, 1},
        {"empty queue", Kind::Queue, in, false, 0},
        {"queue with room", Kind::Queue, out, true, 1},
        {"full queue", Kind::Queue, out, false, 0},
        {"semaphore with a count", Kind::Semaphore, in, true, 1},
        {"semaphore at zero", Kind::Semaphore, in, false, 0},
        {"semaphore below its maximum", Kind::Semaphore, out, true, 1},
        {"semaphore at its maximum", Kind::Semaphore, out, false, 0},
        {"stream holding bytes", Kind::Stream, in, true, 1},
        {"empty stream", Kind::Stream, in, false, 0},
        {"stream with space", Kind::Stream, out, true, 1},
        {"full stream", Kind::Stream, out, false, 0},
        {"edge on a queue holding a message", Kind::Queue, in_edge, true, 0},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run_to_end([&] {
            NimoEventLoop* loop = nimo_event_loop_alloc();
            Subject subject = Subject::make(c.kind, static_cast<NimoEventLoopEvent>(c.event & NimoEventLoopEventMask),
                                            c.ready);
            Calls calls;
            subject.subscribe(loop, c.event, count_call, &calls);
            // Delivered in the same wake as a waiting item, after it.
            stop_on_custom_event(loop);
            nimo_event_loop_set_custom_event(loop, 1);
            uint32_t start = nimo_get_tick();
            nimo_event_loop_run(loop);
            // count_call leaves the object ready, yet one call is expected: the custom event of
            // the same wake stops the loop before the item's next turn.
            EXPECT_EQ(calls.count, c.calls);
            // Everything was pending before the run, so the loop must finish without letting a
            // single tick pass.
            EXPECT_EQ(nimo_get_tick(), start);
            nimo_event_loop_unsubscribe(loop, subject.object);
            subject.release();
            nimo_event_loop_free(loop);
        });
    }
}

TEST(EventLoop, LevelItemsWithDataTakeTurns) {
    run_to_end([] {
        NimoEventLoop* loop = nimo_event_loop_alloc();
        NimoMessageQueue* a = nimo_message_queue_alloc(4, sizeof(int));
        NimoMessageQueue* b = nimo_message_queue_alloc(4, sizeof(int));
        // The queues get 10, 11, 12 and 20, 21: the first digit names the queue in the trace, and
        // the second gives the place within it.
        for(int i = 0; i < 3; i++) put(a, 10 + i);
        for(int i = 0; i < 2; i++) put(b, 20 + i);
        Calls calls{loop};
        auto take_one = [](NimoEventLoopObject* queue, void* context) {
            auto* calls = static_cast<Calls*>(context);
            calls->trace += std::to_string(take(queue)) + " ";
            // Five is the number of messages in both queues together, so the loop stops once they
            // are empty.
            if(++calls->count == 5) nimo_event_loop_stop(calls->loop);
        };
        nimo_event_loop_subscribe_message_queue(loop, a, NimoEventLoopEventIn, take_one, &calls);
        nimo_event_loop_subscribe_message_queue(loop, b, NimoEventLoopEventIn, take_one, &calls);
        nimo_event_loop_run(loop);
        // A call takes one message, and an item that is still ready goes behind the other one.
        // That gives 10, 20, 11, 21, and then 12 from the only queue left with data.
        EXPECT_EQ(calls.trace, "10 20 11 21 12 ");
        nimo_event_loop_unsubscribe(loop, a);
        nimo_event_loop_unsubscribe(loop, b);
        nimo_message_queue_free(a);
        nimo_message_queue_free(b);
        nimo_event_loop_free(loop);
    });
}

TEST(EventLoop, CustomEventsGetTheirTurnBetweenTwoItems) {
    run_to_end([] {
        NimoEventLoop* loop = nimo_event_loop_alloc();
        NimoMessageQueue* queue = nimo_message_queue_alloc(4, sizeof(int));
        for(int i = 0; i < 3; i++) put(queue, i);
        Calls calls{loop};
        nimo_event_loop_set_custom_event_callback(
            loop, [](uint32_t, void* context) { static_cast<Calls*>(context)->trace += "c"; }, &calls);
        nimo_event_loop_subscribe_message_queue(
            loop, queue, NimoEventLoopEventIn,
            [](NimoEventLoopObject* object, void* context) {
                auto* calls = static_cast<Calls*>(context);
                take(object);
                calls->trace += "q";
                // Raised while the first item call is running, so the loop can see it only at its
                // next wake.
                if(++calls->count == 1) nimo_event_loop_set_custom_event(calls->loop, 1);
                if(calls->count == 3) nimo_event_loop_stop(calls->loop);
            },
            &calls);
        nimo_event_loop_run(loop);
        // The first wake serves one item. The second finds both an item and the custom event and
        // serves the item first, which gives "qc"; the third serves the last message. The event is
        // therefore held up by one item at the most here, though the queue never ran dry before
        // it.
        EXPECT_EQ(calls.trace, "qqcq");
        nimo_event_loop_unsubscribe(loop, queue);
        nimo_message_queue_free(queue);
        nimo_event_loop_free(loop);
    });
}

TEST(EventLoop, EdgeItemIsCalledOncePerNotification) {
    run_to_end([] {
        NimoEventLoop* loop = nimo_event_loop_alloc();
        NimoMessageQueue* queue = nimo_message_queue_alloc(4, sizeof(int));
        // This message is in the queue before the subscription, so an edge subscription must not
        // call back for it. It still counts among the three left at the end.
        put(queue, 0);
        Calls calls{loop};
        nimo_event_loop_subscribe_message_queue(
            loop, queue, static_cast<NimoEventLoopEvent>(NimoEventLoopEventIn | NimoEventLoopEventFlagEdge),
            count_call, &calls);
        stop_on_custom_event(loop);
        uint32_t start = nimo_get_tick();
        Helper producer([&] {
            nimo_delay_tick(10);
            put(queue, 1);
            nimo_delay_tick(10);
            put(queue, 2);
            nimo_delay_tick(10);
            // The run ends ten ticks after the last put, which leaves time for an unwanted extra
            // call to show up in ticks.
            nimo_event_loop_set_custom_event(loop, 1);
        });
        nimo_event_loop_run(loop);
        // Nothing is read, yet only each put calls back.
        EXPECT_EQ(calls.ticks, (std::vector<uint32_t>{start + 10, start + 20}));
        EXPECT_EQ(nimo_message_queue_get_count(queue), 3u);
        nimo_event_loop_unsubscribe(loop, queue);
        nimo_message_queue_free(queue);
        nimo_event_loop_free(loop);
    });
}

TEST(EventLoop, OnceSubscriptionEndsAfterItsFirstProcessing) {
    run_to_end([] {
        NimoEventLoop* loop = nimo_event_loop_alloc();
        NimoMessageQueue* queue = nimo_message_queue_alloc(4, sizeof(int));
        put(queue, 1);
        // The second message keeps the queue ready after the first call, so an ordinary level
        // subscription would be called again. Only the Once flag limits the trace to "1".
        put(queue, 2);
        Calls calls{loop};
        nimo_event_loop_subscribe_message_queue(
            loop, queue, static_cast<NimoEventLoopEvent>(NimoEventLoopEventIn | NimoEventLoopEventFlagOnce),
            [](NimoEventLoopObject* object, void* context) {
                auto* calls = static_cast<Calls*>(context);
                calls->trace += std::to_string(take(object));
                // The subscription is already gone while its callback runs, not just after it
                // returns.
                EXPECT_FALSE(nimo_event_loop_is_subscribed(calls->loop, object));
            },
            &calls);
        stop_on_custom_event(loop);
        nimo_event_loop_set_custom_event(loop, 1);
        nimo_event_loop_run(loop);
        EXPECT_EQ(calls.trace, "1");
        EXPECT_FALSE(nimo_event_loop_is_subscribed(loop, queue));
        // No link left behind: the queue may go.
        nimo_message_queue_free(queue);
        nimo_event_loop_free(loop);
    });
}

TEST(EventLoop, UnsubscribingInsideItsOwnCallbackIsSafe) {
    run_to_end([] {
        NimoEventLoop* loop = nimo_event_loop_alloc();
        NimoMessageQueue* queue = nimo_message_queue_alloc(4, sizeof(int));
        // Three messages, of which the callback takes one: the queue is still ready when the item
        // unsubscribes, so the loop would have had a reason to call it again.
        for(int i = 0; i < 3; i++) put(queue, i);
        Calls calls{loop};
        nimo_event_loop_subscribe_message_queue(
            loop, queue, NimoEventLoopEventIn,
            [](NimoEventLoopObject* object, void* context) {
                auto* calls = static_cast<Calls*>(context);
                take(object);
                calls->count++;
                // The item goes away while the loop is in the middle of calling it. From here on
                // the loop must neither use it nor put it back on the waiting list.
                nimo_event_loop_unsubscribe(calls->loop, object);
                // A new subscription of the same object is a new item.
                EXPECT_FALSE(nimo_event_loop_is_subscribed(calls->loop, object));
            },
            &calls);
        stop_on_custom_event(loop);
        nimo_event_loop_set_custom_event(loop, 1);
        nimo_event_loop_run(loop);
        EXPECT_EQ(calls.count, 1);
        // One message was taken in the single call, and the other two stay, since the queue has no
        // subscriber now.
        EXPECT_EQ(nimo_message_queue_get_count(queue), 2u);

        // Subscribed again, the queue is served as before.
        nimo_event_loop_subscribe_message_queue(loop, queue, NimoEventLoopEventIn, count_call, &calls);
        EXPECT_TRUE(nimo_event_loop_is_subscribed(loop, queue));
        // With two messages in the queue the new item is waiting at once. It has to come off
        // before the loop is freed, as freeing with a waiting item fails a check (see
        // MisuseCrashes).
        nimo_event_loop_unsubscribe(loop, queue);
        nimo_message_queue_free(queue);
        nimo_event_loop_free(loop);
    });
}

TEST(EventLoop, UnsubscribingAWaitingItemTakesItOffTheList) {
    run_to_end([] {
        NimoEventLoop* loop = nimo_event_loop_alloc();
        NimoMessageQueue* first = nimo_message_queue_alloc(1, sizeof(int));
        NimoMessageQueue* second = nimo_message_queue_alloc(1, sizeof(int));
        // Both queues are filled before they are subscribed, so both items are waiting when the
        // run starts, first ahead of second.
        put(first, 1);
        put(second, 2);
        struct Context {
            NimoEventLoop* loop;
            NimoMessageQueue* second;
            int second_calls = 0;
        } context{loop, second};
        nimo_event_loop_subscribe_message_queue(
            loop, first, NimoEventLoopEventIn,
            [](NimoEventLoopObject* object, void* raw) {
                auto* context = static_cast<Context*>(raw);
                take(object);
                // The second item has not had its turn yet. Its subscription must go together with
                // its place on the waiting list, or the loop would come to an item that no longer
                // exists.
                nimo_event_loop_unsubscribe(context->loop, context->second);
            },
            &context);
        nimo_event_loop_subscribe_message_queue(
            loop, second, NimoEventLoopEventIn,
            [](NimoEventLoopObject*, void* raw) { static_cast<Context*>(raw)->second_calls++; }, &context);
        stop_on_custom_event(loop);
        nimo_event_loop_set_custom_event(loop, 1);
        nimo_event_loop_run(loop);
        EXPECT_EQ(context.second_calls, 0);
        // Only the first is unsubscribed here. The callback has already removed the second, and
        // doing so twice would fail a check.
        nimo_event_loop_unsubscribe(loop, first);
        nimo_message_queue_free(first);
        nimo_message_queue_free(second);
        // The waiting list is empty, or free would refuse.
        nimo_event_loop_free(loop);
    });
}

TEST(EventLoop, InterruptPutWakesTheLoop) {
    run_to_end([] {
        NimoEventLoop* loop = nimo_event_loop_alloc();
        NimoMessageQueue* queue = nimo_message_queue_alloc(4, sizeof(int));
        struct Context {
            NimoEventLoop* loop;
            int value = 0;
            uint32_t tick = 0;
        } context{loop};
        nimo_event_loop_subscribe_message_queue(
            loop, queue, NimoEventLoopEventIn,
            [](NimoEventLoopObject* object, void* raw) {
                auto* context = static_cast<Context*>(raw);
                context->value = take(object);
                context->tick = nimo_get_tick();
                nimo_event_loop_stop(context->loop);
            },
            &context);
        // Kept as a named local because raise_later stores only its address; it lives until the
        // run below is over.
        std::function<void()> isr = [queue] {
            int value = 42;
            EXPECT_EQ(nimo_message_queue_put(queue, &value, 0), NimoStatusOk);
        };
        uint32_t start = nimo_get_tick();
        raise_later(10, &isr);
        nimo_event_loop_run(loop);
        EXPECT_EQ(context.value, 42);
        // The interrupt comes half a tick after start + 10, so an equal tick shows that the loop
        // woke within that tick and did not wait for the next.
        EXPECT_EQ(context.tick, start + 10);
        nimo_event_loop_unsubscribe(loop, queue);
        nimo_message_queue_free(queue);
        nimo_event_loop_free(loop);
    });
}

TEST(EventLoop, CustomEventsAccumulateIntoOneCall) {
    struct Case {
        const char* name;
        // Sets 0x1 then 0x4 while the loop cannot run.
        void (*raise)(NimoEventLoop* loop);
    };
    const Case cases[] = {
        {"owner before run",
         [](NimoEventLoop* loop) {
             nimo_event_loop_set_custom_event(loop, 0x1);
             nimo_event_loop_set_custom_event(loop, 0x4);
         }},
        {"another thread",
         [](NimoEventLoop* loop) {
             // The Helper goes at the end of this function, and its destructor joins the thread.
             // Both events are therefore set before the loop starts to run.
             Helper helper([loop] {
                 nimo_event_loop_set_custom_event(loop, 0x1);
                 nimo_event_loop_set_custom_event(loop, 0x4);
             });
         }},
        {"interrupt",
         [](NimoEventLoop* loop) {
             // Static because this function returns before the interrupt fires, while raise_later
             // keeps only a pointer to the action.
             static std::function<void()> isr;
             isr = [loop] {
                 // The loop is already waiting at this point, but no thread runs until the handler
                 // ends, so it finds both events together.
                 nimo_event_loop_set_custom_event(loop, 0x1);
                 nimo_event_loop_set_custom_event(loop, 0x4);
             };
             raise_later(3, &isr);
         }},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Lives outside the body, so the check after the run can look at it even when the body was
        // cut short. Each case starts with an empty one.
        std::vector<uint32_t> delivered;
        run_to_end([&] {
            NimoEventLoop* loop = nimo_event_loop_alloc();
            struct Context {
                NimoEventLoop* loop;
                std::vector<uint32_t>* delivered;
            } context{loop, &delivered};
            nimo_event_loop_set_custom_event_callback(
                loop,
                [](uint32_t events, void* raw) {
                    auto* context = static_cast<Context*>(raw);
                    context->delivered->push_back(events);
                    nimo_event_loop_stop(context->loop);
                },
                &context);
            c.raise(loop);
            nimo_event_loop_run(loop);
            nimo_event_loop_free(loop);
        });
        // The two events are joined into one word, 0x1 | 0x4 = 0x5, and delivered in a single
        // call. Two calls, or one for each flag, would give a different vector.
        EXPECT_EQ(delivered, std::vector<uint32_t>{0x5});
    }
}

TEST(EventLoop, EventsRaisedBeforeTheCallbackWaitForIt) {
    run_to_end([] {
        NimoEventLoop* loop = nimo_event_loop_alloc();
        struct Context {
            NimoEventLoop* loop;
            std::vector<uint32_t> delivered;
        } context{loop, {}};
        NimoMessageQueue* queue = nimo_message_queue_alloc(1, sizeof(int));
        // The first wake finds no callback; the events stay until one is set.
        nimo_event_loop_set_custom_event(loop, 0x2);
        nimo_event_loop_subscribe_message_queue(
            loop, queue, static_cast<NimoEventLoopEvent>(NimoEventLoopEventIn | NimoEventLoopEventFlagEdge),
            [](NimoEventLoopObject*, void* raw) {
                auto* context = static_cast<Context*>(raw);
                // Runs at tick 5, long after the first wake passed over event 0x2. No new event is
                // raised here, so setting the callback must itself make the loop look at the kept
                // ones.
                nimo_event_loop_set_custom_event_callback(
                    context->loop,
                    [](uint32_t events, void* raw) {
                        auto* context = static_cast<Context*>(raw);
                        context->delivered.push_back(events);
                        nimo_event_loop_stop(context->loop);
                    },
                    context);
            },
            &context);
        // The put gives the edge subscription its one notification. The message is never read,
        // which is harmless by edge but would call a level subscription again and again.
        Helper later([queue] {
            nimo_delay_tick(5);
            put(queue, 1);
        });
        nimo_event_loop_run(loop);
        EXPECT_EQ(context.delivered, std::vector<uint32_t>{0x2});
        nimo_event_loop_unsubscribe(loop, queue);
        nimo_message_queue_free(queue);
        nimo_event_loop_free(loop);
    });
}

TEST(EventLoop, PendingCallbacksRunInOrderInTheOwnerThread) {
    run_to_end([] {
        NimoEventLoop* loop = nimo_event_loop_alloc();
        struct Context {
            NimoEventLoop* loop;
            NimoThreadId owner;
            std::string trace;
        } context{loop, nimo_thread_get_current_id(), ""};
        auto record = [](void* raw) {
            auto* context = static_cast<Context*>(raw);
            // The Helper does the queueing, but the calls must come in the thread that made the
            // loop, whose id was stored before the Helper started.
            EXPECT_EQ(nimo_thread_get_current_id(), context->owner);
            // Appends the length the trace has so far, so three calls build "0", "01" and "012".
            // The third brings the length to 3 and stops the loop.
            context->trace += std::to_string(context->trace.size());
            if(context->trace.size() == 3) nimo_event_loop_stop(context->loop);
        };
        Helper queuer([&] {
            for(int i = 0; i < 3; i++) nimo_event_loop_queue_pending_callback(loop, record, &context);
        });
        nimo_event_loop_run(loop);
        EXPECT_EQ(context.trace, "012");
        nimo_event_loop_free(loop);
    });
}

TEST(EventLoop, StopEndsRunWithinOneWakeAndRunWorksAgain) {
    struct Case {
        const char* name;
        // The Helper is handed back through the reference, so it outlives this function and the
        // test can join it after the run.
        void (*stop_later)(NimoEventLoop* loop, uint32_t ticks, std::unique_ptr<Helper>& helper);
    };
    const Case cases[] = {
        {"another thread",
         [](NimoEventLoop* loop, uint32_t ticks, std::unique_ptr<Helper>& helper) {
             // The loop and the delay are captured by value, because this function returns before
             // the thread is done with them.
             helper = std::make_unique<Helper>([loop, ticks] {
                 nimo_delay_tick(ticks);
                 nimo_event_loop_stop(loop);
             });
         }},
        {"interrupt",
         [](NimoEventLoop* loop, uint32_t ticks, std::unique_ptr<Helper>&) {
             static std::function<void()> isr;
             // The variable is static for the sake of raise_later's pointer. It is assigned again
             // on each call, so the second round stops the loop of its own call.
             isr = [loop] { nimo_event_loop_stop(loop); };
             raise_later(ticks, &isr);
         }},
        {"exit signal",
         [](NimoEventLoop*, uint32_t ticks, std::unique_ptr<Helper>& helper) {
             // Looked up here in the test thread. Inside the Helper the same call would give the
             // Helper's own thread, which has no loop.
             NimoThread* owner = nimo_thread_get_current();
             helper = std::make_unique<Helper>([owner, ticks] {
                 nimo_delay_tick(ticks);
                 // Calls the callback that the loop's allocation stored in the thread, with the
                 // context stored beside it. True means that the exit signal was taken.
                 EXPECT_TRUE(owner->signal_callback(NimoSignalExit, nullptr, owner->signal_context));
             });
         }},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run_to_end([&] {
            NimoEventLoop* loop = nimo_event_loop_alloc();
            std::unique_ptr<Helper> helper;
            uint32_t start = nimo_get_tick();
            c.stop_later(loop, 10, helper);
            nimo_event_loop_run(loop);
            // Nothing else can wake the loop, so the run must last exactly until the stop,
            // whichever way it comes.
            EXPECT_EQ(nimo_get_tick(), start + 10);
            helper.reset();
            uint32_t restart = nimo_get_tick();
            // The second round shows that the first run used up its stop: one left behind would
            // end this run at once instead of after 5 ticks.
            c.stop_later(loop, 5, helper);
            nimo_event_loop_run(loop);
            EXPECT_EQ(nimo_get_tick(), restart + 5);
            helper.reset();
            nimo_event_loop_free(loop);
        });
    }
}

TEST(EventLoop, WorkThatCameWithTheStopIsServedByTheNextRun) {
    run_to_end([] {
        NimoEventLoop* loop = nimo_event_loop_alloc();
        NimoMessageQueue* queue = nimo_message_queue_alloc(1, sizeof(int));
        put(queue, 1);
        Calls calls{loop};
        std::vector<uint32_t> custom;
        nimo_event_loop_subscribe_message_queue(
            loop, queue, NimoEventLoopEventIn,
            [](NimoEventLoopObject* object, void* context) {
                // The message is taken before the call is counted, so the level falls and the item
                // is called only once in the second run.
                take(object);
                count_call(object, context);
            },
            &calls);
        nimo_event_loop_set_custom_event_callback(
            loop, [](uint32_t events, void* raw) { static_cast<std::vector<uint32_t>*>(raw)->push_back(events); },
            &custom);
        nimo_event_loop_set_custom_event(loop, 0x8);
        // An item, a custom event and the stop are now all pending before the loop runs for the
        // first time.
        nimo_event_loop_stop(loop);
        nimo_event_loop_run(loop);
        // The stop goes before everything else found in the same wake, so the run returns with no
        // callback made.
        EXPECT_EQ(calls.count, 0);

        uint32_t start = nimo_get_tick();
        Helper stopper([loop] {
            nimo_delay_tick(100);
            nimo_event_loop_stop(loop);
        });
        nimo_event_loop_run(loop);
        // The work put off by the first run is served at the very start of the second, not 100
        // ticks later when the stopper acts. The stopper is there only to end the run.
        EXPECT_EQ(calls.ticks, std::vector<uint32_t>{start});
        EXPECT_EQ(custom, std::vector<uint32_t>{0x8});
        nimo_event_loop_unsubscribe(loop, queue);
        nimo_message_queue_free(queue);
        nimo_event_loop_free(loop);
    });
}

TEST(EventLoop, SignalCallbackBelongsToTheFirstLoopOfAThread) {
    run_to_end([] {
        NimoThread* self = nimo_thread_get_current();
        // The thread has no signal callback yet, so this loop installs its own, with itself as the
        // context.
        NimoEventLoop* first = nimo_event_loop_alloc();
        EXPECT_EQ(self->signal_callback, nimo_event_loop_signal_callback);
        EXPECT_EQ(self->signal_context, first);
        NimoEventLoop* second = nimo_event_loop_alloc();
        // A second loop in the same thread leaves the callback with the first, so an exit signal
        // stops only the first one.
        EXPECT_EQ(self->signal_context, first);

        // Signals other than exit are not the loop's.
        EXPECT_FALSE(nimo_event_loop_signal_callback(NimoSignalAboutToExit, nullptr, first));
        EXPECT_FALSE(nimo_event_loop_signal_callback(NimoSignalCustom, nullptr, first));

        nimo_event_loop_free(second);
        // Freeing a loop that does not own the callback must leave it in place. Only the free of
        // the first loop below clears it.
        EXPECT_EQ(self->signal_context, first);
        nimo_event_loop_free(first);
        EXPECT_EQ(self->signal_callback, nullptr);
    });
}

TEST(EventLoop, FreeReportsEventsLeftUnprocessed) {
    run_to_end([] {
        // The report is written at debug level, as its "[D]" mark shows, so it would not appear
        // under a stricter level.
        nimo_log_set_level(NimoLogLevelDebug);
        NimoEventLoop* clean = nimo_event_loop_alloc();
        nimo_event_loop_free(clean);
        // Checked before the second loop is made: a loop that was never stopped or given work must
        // free without a report.
        EXPECT_EQ(core_test::log_output().find("Some events were not processed"), std::string::npos);

        NimoEventLoop* loop = nimo_event_loop_alloc();
        // No run follows, so this stop is never used up. It is the only thing pending, which makes
        // 0x2 in the report below its bit.
        nimo_event_loop_stop(loop);
        nimo_event_loop_free(loop);
    });
    // The log can still be read here, because it is emptied only when the next run boots.
    const std::string& log = core_test::log_output();
    EXPECT_NE(log.find("[D][NimoEventLoop] "), std::string::npos) << log;
    EXPECT_NE(log.find("Some events were not processed: 0x2\r\n"), std::string::npos) << log;
}

TEST(EventLoop, AllocClearsWakeUpBitsLeftInTheThread) {
    run_to_end([] {
        NimoEventLoop* old = nimo_event_loop_alloc();
        // Leaves a stop pending that no run takes. The wake-up bits belong to the thread, so
        // without a clearing in the next alloc the new loop would find it.
        nimo_event_loop_stop(old);
        NimoEventLoop* loop = nimo_event_loop_alloc();
        // A stale stop must not end the new loop's run.
        Calls calls{loop};
        NimoMessageQueue* queue = nimo_message_queue_alloc(1, sizeof(int));
        put(queue, 1);
        nimo_event_loop_subscribe_message_queue(
            loop, queue, NimoEventLoopEventIn,
            [](NimoEventLoopObject* object, void* context) {
                take(object);
                nimo_event_loop_stop(static_cast<Calls*>(context)->loop);
            },
            &calls);
        nimo_event_loop_run(loop);
        // An empty queue proves that the callback ran. Had the old stop ended the run at once, the
        // message would still be there.
        EXPECT_EQ(nimo_message_queue_get_count(queue), 0u);
        nimo_event_loop_unsubscribe(loop, queue);
        nimo_message_queue_free(queue);
        nimo_event_loop_free(loop);
        nimo_event_loop_free(old);
    });
}

TEST(EventLoop, FreeDropsSubscriptionsLeftBehind) {
    run_to_end([] {
        NimoEventLoop* loop = nimo_event_loop_alloc();
        NimoMessageQueue* queue = nimo_message_queue_alloc(2, sizeof(int));
        NimoSemaphore* semaphore = nimo_semaphore_alloc(1, 0);
        Calls calls;
        nimo_event_loop_subscribe_message_queue(
            loop, queue, static_cast<NimoEventLoopEvent>(NimoEventLoopEventIn | NimoEventLoopEventFlagEdge),
            count_call, &calls);
        // Neither object is ready: the queue is empty and the semaphore at zero. That matters,
        // since a waiting item would make the free below fail a check.
        nimo_event_loop_subscribe_semaphore(loop, semaphore, NimoEventLoopEventIn, count_call, &calls);
        nimo_event_loop_free(loop);
        // The objects no longer point at the loop: they notify nobody and may be freed.
        put(queue, 1);
        // Both objects change state after the loop is gone. If a link to it were left, this
        // release or the put above would reach into freed memory.
        EXPECT_EQ(nimo_semaphore_release(semaphore), NimoStatusOk);
        nimo_message_queue_free(queue);
        nimo_semaphore_free(semaphore);
        EXPECT_EQ(calls.count, 0);
    });
}

TEST(EventLoop, OneQueueServesTwoLoopsInOppositeDirections) {
    run_to_end([] {
        NimoEventLoop* reader = nimo_event_loop_alloc();
        // Room for two while five numbers pass through, so the writer has to wait for space and
        // the reader for data. Each side then depends on the other's notification.
        NimoMessageQueue* queue = nimo_message_queue_alloc(2, sizeof(int));
        std::string received;
        struct Reader {
            NimoEventLoop* loop;
            std::string* received;
        } context{reader, &received};
        nimo_event_loop_subscribe_message_queue(
            reader, queue, NimoEventLoopEventIn,
            [](NimoEventLoopObject* object, void* raw) {
                auto* context = static_cast<Reader*>(raw);
                *context->received += std::to_string(take(object));
                // Every number is a single digit, so five characters mean that all five messages
                // have come.
                if(context->received->size() == 5) nimo_event_loop_stop(context->loop);
            },
            &context);
        {
            // The block around the Helper makes its destructor join the writer before the checks
            // and before the queue is freed.
            Helper writer([queue] {
                // Made inside the Helper because a loop can be run and subscribed only by the
                // thread that allocated it.
                NimoEventLoop* loop = nimo_event_loop_alloc();
                struct Writer {
                    NimoEventLoop* loop;
                    int next;
                } context{loop, 0};
                nimo_event_loop_subscribe_message_queue(
                    loop, queue, NimoEventLoopEventOut,
                    [](NimoEventLoopObject* object, void* raw) {
                        auto* context = static_cast<Writer*>(raw);
                        // Called only while the queue has room, so the put with no timeout
                        // succeeds. One number goes in per call, from 0 to 4, and the fifth call
                        // stops the loop.
                        put(static_cast<NimoMessageQueue*>(object), context->next);
                        if(++context->next == 5) nimo_event_loop_stop(context->loop);
                    },
                    &context);
                nimo_event_loop_run(loop);
                nimo_event_loop_unsubscribe(loop, queue);
                nimo_event_loop_free(loop);
            });
            nimo_event_loop_run(reader);
        }
        EXPECT_EQ(received, "01234");
        nimo_event_loop_unsubscribe(reader, queue);
        nimo_event_loop_free(reader);
        nimo_message_queue_free(queue);
    });
}

TEST(EventLoop, MisuseCrashes) {
    struct Case {
        const char* name;
        // A std::function and not a plain pointer, because several cases capture the subscribe
        // helper.
        std::function<void()> misuse;
        const char* message;
        // The thread the crash must be reported in. It tells a check that fails in the Helper or
        // in a plain task from one in the test's own thread.
        const char* place;
    };
    // Takes a raw integer so that cases can pass combinations that name no valid event. The null
    // context is never read, as each of these runs crashes before a callback could be made.
    auto subscribe = [](NimoEventLoop* loop, NimoMessageQueue* queue, uint32_t event) {
        nimo_event_loop_subscribe_message_queue(loop, queue, static_cast<NimoEventLoopEvent>(event), count_call,
                                                nullptr);
    };
    const Case cases[] = {
        {"alloc outside a NimoThread",
         [] {
             TaskHandle_t task;
             // The control block and the stack are static: the task uses them beside the test
             // thread, whose own 8 KiB stack would not hold them.
             static StaticTask_t control;
             static StackType_t stack[4096];
             task = xTaskCreateStatic([](void*) { nimo_event_loop_alloc(); }, "Plain", 4096, nullptr, 16, stack,
                                      &control);
             (void)task;
             // Lets the plain task run in case it did not do so when it was created.
             nimo_delay_tick(1);
         },
         "nimo_check failed", "[Plain] "},
        {"same queue twice",
         [subscribe] {
             NimoEventLoop* loop = nimo_event_loop_alloc();
             NimoMessageQueue* queue = nimo_message_queue_alloc(1, sizeof(int));
             subscribe(loop, queue, NimoEventLoopEventIn);
             // The other direction does not help: a loop takes the same object only once.
             subscribe(loop, queue, NimoEventLoopEventOut);
         },
         "nimo_check failed", "[TestMain] "},
        {"one queue in two loops for In",
         [subscribe] {
             NimoEventLoop* loop = nimo_event_loop_alloc();
             NimoMessageQueue* queue = nimo_message_queue_alloc(1, sizeof(int));
             subscribe(loop, queue, NimoEventLoopEventIn);
             // Two loops may share a queue only in opposite directions, as in
             // OneQueueServesTwoLoopsInOppositeDirections. The second loop is made in the Helper,
             // so the crash is reported there.
             Helper other([queue, subscribe] { subscribe(nimo_event_loop_alloc(), queue, NimoEventLoopEventIn); });
         },
         "nimo_check failed", "[Helper] "},
        {"both kinds",
         [subscribe] {
             subscribe(nimo_event_loop_alloc(), nimo_message_queue_alloc(1, sizeof(int)),
                       NimoEventLoopEventIn | NimoEventLoopEventOut);
         },
         "Fatal Error", "[TestMain] "},
        {"no kind",
         [subscribe] {
             // The edge flag alone names neither In nor Out. Like both together, it ends in "Fatal
             // Error" and not in a failed check.
             subscribe(nimo_event_loop_alloc(), nimo_message_queue_alloc(1, sizeof(int)), NimoEventLoopEventFlagEdge);
         },
         "Fatal Error", "[TestMain] "},
        {"null callback",
         [] {
             nimo_event_loop_subscribe_message_queue(nimo_event_loop_alloc(), nimo_message_queue_alloc(1, 4),
                                                     NimoEventLoopEventIn, nullptr, nullptr);
         },
         "nimo_check failed", "[TestMain] "},
        {"null object",
         [subscribe] { subscribe(nimo_event_loop_alloc(), nullptr, NimoEventLoopEventIn); }, "nimo_check failed",
         "[TestMain] "},
        {"subscribe from another thread",
         [subscribe] {
             NimoEventLoop* loop = nimo_event_loop_alloc();
             NimoMessageQueue* queue = nimo_message_queue_alloc(1, sizeof(int));
             // The loop belongs to the test thread, so the Helper may not subscribe to it although
             // the queue itself is free.
             Helper other([loop, queue, subscribe] { subscribe(loop, queue, NimoEventLoopEventIn); });
         },
         "nimo_check failed", "[Helper] "},
        {"run from another thread",
         [] {
             NimoEventLoop* loop = nimo_event_loop_alloc();
             Helper other([loop] { nimo_event_loop_run(loop); });
         },
         "nimo_check failed", "[Helper] "},
        {"unsubscribe what is not subscribed",
         [] { nimo_event_loop_unsubscribe(nimo_event_loop_alloc(), nimo_message_queue_alloc(1, 4)); },
         "nimo_check failed", "[TestMain] "},
        {"custom callback null",
         [] { nimo_event_loop_set_custom_event_callback(nimo_event_loop_alloc(), nullptr, nullptr); },
         "nimo_check failed", "[TestMain] "},
        {"link notified with neither kind",
         [] {
             // A zeroed link has no loop behind it. The event alone, a flag with no direction,
             // must be enough to crash.
             NimoEventLoopLink link{};
             nimo_event_loop_link_notify(&link, NimoEventLoopEventFlagOnce);
         },
         "Fatal Error", "[TestMain] "},
        {"free with a waiting item",
         [subscribe] {
             NimoEventLoop* loop = nimo_event_loop_alloc();
             NimoMessageQueue* queue = nimo_message_queue_alloc(1, sizeof(int));
             // The message is there before the subscription, so the item goes straight on the
             // waiting list and the free is refused.
             put(queue, 1);
             subscribe(loop, queue, NimoEventLoopEventIn);
             nimo_event_loop_free(loop);
         },
         "nimo_check failed", "[TestMain] "},
        {"free while running",
         [] {
             NimoEventLoop* loop = nimo_event_loop_alloc();
             // The callback runs inside nimo_event_loop_run, so the loop is asked to free itself
             // while its run is still using it.
             nimo_event_loop_set_custom_event_callback(
                 loop, [](uint32_t, void* context) { nimo_event_loop_free(static_cast<NimoEventLoop*>(context)); },
                 loop);
             nimo_event_loop_set_custom_event(loop, 1);
             nimo_event_loop_run(loop);
         },
         "nimo_check failed", "[TestMain] "},
        {"free from another thread",
         [] {
             NimoEventLoop* loop = nimo_event_loop_alloc();
             Helper other([loop] { nimo_event_loop_free(loop); });
         },
         "nimo_check failed", "[Helper] "},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case boots in its own child process, so a crash ends only that child and the next
        // case starts fresh.
        expect_crash(core_test::run_crashing(c.misuse), c.message, c.place);
    }
}
