// Event loop timers in virtual time: exact expiries, skipped periods, requests
// applied between dispatches, and timers changed from their own callbacks.
#include "nimo/core/event_loop_timer.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core_fixture.h"
#include "nimo/core/event_loop.h"
#include "nimo/core/kernel.h"
#include "nimo/core/message_queue.h"
#include "nimo/core/thread.h"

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

// Passes when the chip exits with code 3 and prints the message with the register dump right
// behind it, so a longer message that merely starts the same does not match. With the place
// "[Helper] " the text looked for begins "[CRASH][Helper] nimo_check failed".
void expect_crash(const core_test::CrashResult& result, const std::string& message,
                  const std::string& place = "[TestMain] ") {
    EXPECT_EQ(result.exit_code, 3);
    EXPECT_NE(result.output.find("[CRASH]" + place + message + "\r\n\tr0 : "), std::string::npos) << result.output;
}

// A timer whose callback runs a test's lambda; the lambda sees the timer itself.
struct Timer {
    // Set by the constructor but not released by a destructor: each test frees it itself, in a
    // callback or before the loop is freed.
    NimoEventLoopTimer* timer = nullptr;
    std::function<void(Timer&)> on_fire;

    // The timer gets this object's address as its context, so a Timer must stay where it was built
    // until its timer is freed; a copy or move would leave the callback pointing at the old
    // object.
    Timer(NimoEventLoop* loop, NimoEventLoopTimerType type, std::function<void(Timer&)> body)
        : on_fire(std::move(body)) {
        timer = nimo_event_loop_timer_alloc(loop, fire, type, this);
    }
    // The C callback takes only a context pointer, so this turns it back into the Timer. Nothing
    // touches self after on_fire returns, which lets a body delete its own Timer, as stop_at()
    // does.
    static void fire(void* context) {
        auto* self = static_cast<Timer*>(context);
        self->on_fire(*self);
    }
};

struct Fixture {
    NimoEventLoop* loop = nimo_event_loop_alloc();
    // Read once at construction, so expected values are offsets such as 100, however many ticks
    // the chip has already counted.
    uint32_t start = nimo_get_tick();
    std::vector<uint32_t> fired;  // ticks since start
    std::string trace;

    uint32_t now() const { return nimo_get_tick() - start; }
    void stop() { nimo_event_loop_stop(loop); }
    // Stops the loop at `at` ticks from now.
    Timer* stop_at(uint32_t at) {
        // Lives on the heap because it has to outlast this call; the callback frees the timer and
        // then the object. Nothing else releases it, so the loop has to run until `at` for it to
        // be cleaned up.
        auto* timer = new Timer(loop, NimoEventLoopTimerTypeOnce, [this](Timer& self) {
            // The captured `this` lives in self.on_fire, which goes with the delete, so the calls
            // that use it or self come first.
            stop();
            nimo_event_loop_timer_free(self.timer);
            delete &self;
        });
        nimo_event_loop_timer_start(timer->timer, at);
        return timer;
    }
    // Freeing a loop that still has an armed timer crashes, so tests free their timers before
    // calling this.
    void finish() { nimo_event_loop_free(loop); }
};

}  // namespace

TEST(EventLoopTimer, OneShotFiresOnceAfterItsInterval) {
    run_to_end([] {
        Fixture f;
        Timer once(f.loop, NimoEventLoopTimerTypeOnce, [&](Timer& self) {
            f.fired.push_back(f.now());
            EXPECT_FALSE(nimo_event_loop_timer_is_running(self.timer));
        });
        nimo_event_loop_timer_start(once.timer, 100);
        // Requests take effect only when the loop applies them.
        EXPECT_FALSE(nimo_event_loop_timer_is_running(once.timer));
        // Fires halfway, at 50, to see the first timer armed: after the loop applied its start and
        // before it expires at 100.
        Timer probe(f.loop, NimoEventLoopTimerTypeOnce,
                    [&](Timer&) { EXPECT_TRUE(nimo_event_loop_timer_is_running(once.timer)); });
        nimo_event_loop_timer_start(probe.timer, 50);
        // Running on to 300 leaves room for a repeat at 200, so a single entry in fired shows that
        // the timer did not rearm.
        f.stop_at(300);
        nimo_event_loop_run(f.loop);
        EXPECT_EQ(f.fired, std::vector<uint32_t>{100});
        EXPECT_EQ(f.now(), 300u);
        nimo_event_loop_timer_free(once.timer);
        nimo_event_loop_timer_free(probe.timer);
        f.finish();
    });
}

TEST(EventLoopTimer, PeriodicKeepsItsRhythm) {
    run_to_end([] {
        Fixture f;
        Timer periodic(f.loop, NimoEventLoopTimerTypePeriodic, [&](Timer& self) {
            f.fired.push_back(f.now());
            // Unlike a one-shot, a periodic timer still counts as running inside its own callback.
            EXPECT_TRUE(nimo_event_loop_timer_is_running(self.timer));
            if(f.fired.size() == 5) f.stop();
        });
        nimo_event_loop_timer_start(periodic.timer, 10);
        nimo_event_loop_run(f.loop);
        EXPECT_EQ(f.fired, (std::vector<uint32_t>{10, 20, 30, 40, 50}));
        nimo_event_loop_timer_free(periodic.timer);
        f.finish();
    });
}

TEST(EventLoopTimer, PeriodicSkipsPeriodsMissedWhileBlocked) {
    run_to_end([] {
        Fixture f;
        Timer periodic(f.loop, NimoEventLoopTimerTypePeriodic, [&](Timer&) {
            f.fired.push_back(f.now());
            // The callback sleeps from 10 to 45, past the expiries at 20, 30 and 40. One late call
            // at 45 stands for all three, and the next comes at 50, only 5 ticks later.
            if(f.fired.size() == 1) nimo_delay_tick(35);
            if(f.fired.size() == 4) f.stop();
        });
        nimo_event_loop_timer_start(periodic.timer, 10);
        nimo_event_loop_run(f.loop);
        // Late at 45, it counts its period from 40: no burst for 20 and 30.
        EXPECT_EQ(f.fired, (std::vector<uint32_t>{10, 45, 50, 60}));
        nimo_event_loop_timer_free(periodic.timer);
        f.finish();
    });
}

TEST(EventLoopTimer, PeriodicWithZeroIntervalFiresEveryIteration) {
    run_to_end([] {
        Fixture f;
        Timer periodic(f.loop, NimoEventLoopTimerTypePeriodic, [&](Timer&) {
            f.fired.push_back(f.now());
            // The count ends the run, as the clock does not move between these calls: all three
            // are recorded at tick 0.
            if(f.fired.size() == 3) f.stop();
        });
        nimo_event_loop_timer_start(periodic.timer, 0);
        nimo_event_loop_run(f.loop);
        EXPECT_EQ(f.fired, (std::vector<uint32_t>{0, 0, 0}));
        nimo_event_loop_timer_free(periodic.timer);
        f.finish();
    });
}

TEST(EventLoopTimer, LatestRequestWins) {
    struct Case {
        const char* name;
        void (*requests)(NimoEventLoopTimer* timer);
        std::vector<uint32_t> fired;
    };
    const Case cases[] = {
        {"stop then start",
         [](NimoEventLoopTimer* timer) {
             nimo_event_loop_timer_stop(timer);
             nimo_event_loop_timer_start(timer, 20);
         },
         {20}},
        {"start twice",
         [](NimoEventLoopTimer* timer) {
             nimo_event_loop_timer_start(timer, 50);
             nimo_event_loop_timer_start(timer, 30);
         },
         {30}},
        {"start then stop, before the loop runs",
         [](NimoEventLoopTimer* timer) {
             nimo_event_loop_timer_start(timer, 10);
             nimo_event_loop_timer_stop(timer);
         },
         {}},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run_to_end([&] {
            Fixture f;
            Timer timer(f.loop, NimoEventLoopTimerTypeOnce, [&](Timer&) { f.fired.push_back(f.now()); });
            // The requests are queued before the loop first runs, so only the last one shows: 50
            // then 30 gives one expiry at 30 and nothing at 50.
            c.requests(timer.timer);
            f.stop_at(100);
            nimo_event_loop_run(f.loop);
            EXPECT_EQ(f.fired, c.fired);
            EXPECT_FALSE(nimo_event_loop_timer_is_running(timer.timer));
            nimo_event_loop_timer_free(timer.timer);
            f.finish();
        });
    }
}

TEST(EventLoopTimer, RestartCountsFromWhenItIsApplied) {
    run_to_end([] {
        Fixture f;
        Timer target(f.loop, NimoEventLoopTimerTypeOnce, [&](Timer&) { f.fired.push_back(f.now()); });
        // Fires at 50, when the target still has 50 ticks to go. The new start replaces the old
        // deadline: 50 + 30 gives 80, and no second entry appears at 100.
        Timer restarter(f.loop, NimoEventLoopTimerTypeOnce,
                        [&](Timer&) { nimo_event_loop_timer_start(target.timer, 30); });
        nimo_event_loop_timer_start(target.timer, 100);
        nimo_event_loop_timer_start(restarter.timer, 50);
        f.stop_at(200);
        nimo_event_loop_run(f.loop);
        EXPECT_EQ(f.fired, std::vector<uint32_t>{80});
        nimo_event_loop_timer_free(target.timer);
        nimo_event_loop_timer_free(restarter.timer);
        f.finish();
    });
}

TEST(EventLoopTimer, FreeFromItsOwnCallbackIsSafe) {
    // A one-shot is disarmed by the time its callback runs while a periodic timer is still armed,
    // so free meets a different state in each pass.
    for(NimoEventLoopTimerType type : {NimoEventLoopTimerTypeOnce, NimoEventLoopTimerTypePeriodic}) {
        SCOPED_TRACE(type);
        run_to_end([&] {
            Fixture f;
            Timer timer(f.loop, type, [&](Timer& self) {
                f.fired.push_back(f.now());
                // Only the timer is released here; the Timer wrapper sits on the test's stack, so
                // the running lambda and its captures stay valid. Without the free, the periodic
                // timer would fire again at 20.
                nimo_event_loop_timer_free(self.timer);
            });
            nimo_event_loop_timer_start(timer.timer, 10);
            f.stop_at(100);
            nimo_event_loop_run(f.loop);
            EXPECT_EQ(f.fired, std::vector<uint32_t>{10});
            // Nothing armed is left, or free would refuse.
            f.finish();
        });
    }
}

TEST(EventLoopTimer, EqualDeadlinesFireInStartOrder) {
    run_to_end([] {
        Fixture f;
        Timer a(f.loop, NimoEventLoopTimerTypeOnce, [&](Timer&) { f.trace += "a"; });
        Timer b(f.loop, NimoEventLoopTimerTypeOnce, [&](Timer&) { f.trace += "b"; });
        Timer c(f.loop, NimoEventLoopTimerTypeOnce, [&](Timer&) { f.trace += "c"; });
        // The starts are queued in one callback at tick 5, so all three timers fall due at 25. The
        // order b, c, a differs from the order of allocation, so "bca" reflects the order of the
        // starts.
        Timer starter(f.loop, NimoEventLoopTimerTypeOnce, [&](Timer&) {
            nimo_event_loop_timer_start(b.timer, 20);
            nimo_event_loop_timer_start(c.timer, 20);
            nimo_event_loop_timer_start(a.timer, 20);
        });
        nimo_event_loop_timer_start(starter.timer, 5);
        f.stop_at(100);
        nimo_event_loop_run(f.loop);
        EXPECT_EQ(f.trace, "bca");
        for(Timer* timer : {&a, &b, &c, &starter}) nimo_event_loop_timer_free(timer->timer);
        f.finish();
    });
}

TEST(EventLoopTimer, SoonestFiresFirstWhateverTheStartOrder) {
    run_to_end([] {
        Fixture f;
        std::vector<std::unique_ptr<Timer>> timers;
        for(uint32_t interval : {40u, 10u, 30u, 20u, 10u}) {
            // Growing the vector moves the pointers, not the Timers, so the address each timer
            // holds as context stays good. The interval is captured by value because the loop
            // variable is gone when the callback runs.
            timers.push_back(std::make_unique<Timer>(f.loop, NimoEventLoopTimerTypeOnce, [&f, interval](Timer&) {
                f.trace += std::to_string(interval) + "@" + std::to_string(f.now()) + " ";
            }));
            nimo_event_loop_timer_start(timers.back()->timer, interval);
        }
        f.stop_at(100);
        nimo_event_loop_run(f.loop);
        EXPECT_EQ(f.trace, "10@10 10@10 20@20 30@30 40@40 ");
        for(auto& timer : timers) nimo_event_loop_timer_free(timer->timer);
        f.finish();
    });
}

TEST(EventLoopTimer, DueTimersTakeTurnsWithReadyItems) {
    run_to_end([] {
        Fixture f;
        NimoMessageQueue* queue = nimo_message_queue_alloc(4, sizeof(int));
        for(int i = 0; i < 3; i++) nimo_message_queue_put(queue, &i, 0);
        Timer timer(f.loop, NimoEventLoopTimerTypeOnce, [&](Timer&) { f.trace += "t"; });
        // The queue callback is a plain function pointer, so what it needs comes through this
        // struct, which has to live until the queue is unsubscribed.
        struct Context {
            Fixture* f;
            NimoEventLoopTimer* timer;
        } context{&f, timer.timer};
        nimo_event_loop_subscribe_message_queue(
            f.loop, queue, NimoEventLoopEventIn,
            [](NimoEventLoopObject* object, void* raw) {
                auto* context = static_cast<Context*>(raw);
                int value;
                // Takes a single item and leaves the rest, so the loop has to call back for each.
                // Item 0 starts the timer with no delay, item 1 is still served before it, then
                // the timer fires ahead of item 2: "qqtq".
                nimo_message_queue_get(static_cast<NimoMessageQueue*>(object), &value, 0);
                context->f->trace += "q";
                if(value == 0) nimo_event_loop_timer_start(context->timer, 0);
                if(value == 2) context->f->stop();
            },
            &context);
        nimo_event_loop_run(f.loop);
        EXPECT_EQ(f.trace, "qqtq");
        // The subscription refers to both the queue and the context, so it ends before the queue
        // is freed.
        nimo_event_loop_unsubscribe(f.loop, queue);
        nimo_message_queue_free(queue);
        nimo_event_loop_timer_free(timer.timer);
        f.finish();
    });
}

// A request the owner queued once the timer was due wins over the expiry:
// a restart counts from when it is applied (a terminal's escape timer
// restarted by the next key must not end the sequence that key begins).
TEST(EventLoopTimer, DueTimerFollowsTheRequestQueuedBeforeItFired) {
    struct Case {
        const char* name;
        void (*request)(NimoEventLoopTimer* timer);
        std::vector<uint32_t> fired;
    };
    const Case cases[] = {
        {"stop", nimo_event_loop_timer_stop, {}},
        {"free", nimo_event_loop_timer_free, {}},
        {"restart", [](NimoEventLoopTimer* timer) { nimo_event_loop_timer_start(timer, 10); }, {30}},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run_to_end([&] {
            Fixture f;
            Timer target(f.loop, NimoEventLoopTimerTypeOnce, [&](Timer&) { f.fired.push_back(f.now()); });
            nimo_event_loop_timer_start(target.timer, 10);
            struct Context {
                NimoEventLoopTimer* target;
                void (*request)(NimoEventLoopTimer* timer);
            } context{target.timer, c.request};
            // The custom callback runs after the wake's timer requests were applied,
            // and keeps the loop busy past the target's deadline.
            nimo_event_loop_set_custom_event_callback(
                f.loop,
                [](uint32_t, void* raw) {
                    auto* context = static_cast<Context*>(raw);
                    // Sleeps from tick 0 to 20, so the target falls due at 10 with the loop unable
                    // to fire it. The request queued at 20 is then applied first: stop and free
                    // leave no expiry, and a restart gives 20 + 10 = 30 with no late call at 20.
                    nimo_delay_tick(20);
                    context->request(context->target);
                },
                &context);
            nimo_event_loop_set_custom_event(f.loop, 1);
            f.stop_at(100);
            nimo_event_loop_run(f.loop);
            EXPECT_EQ(f.fired, c.fired);
            // In the free case the request has already released the target, so a second free has
            // to be left out; comparing the function pointers tells that case apart.
            if(c.request != nimo_event_loop_timer_free) nimo_event_loop_timer_free(target.timer);
            f.finish();
        });
    }
}

TEST(EventLoopTimer, MisuseCrashes) {
    struct Case {
        const char* name;
        std::function<void()> misuse;
        const char* message;
        const char* place;
    };
    auto ignore = [](void*) {};
    const Case cases[] = {
        {"start after free",
         [ignore] {
             NimoEventLoopTimer* timer =
                 nimo_event_loop_timer_alloc(nimo_event_loop_alloc(), ignore, NimoEventLoopTimerTypeOnce, nullptr);
             nimo_event_loop_timer_free(timer);
             nimo_event_loop_timer_start(timer, 10);
         },
         "nimo_check failed", "[TestMain] "},
        {"stop after free",
         [ignore] {
             NimoEventLoopTimer* timer =
                 nimo_event_loop_timer_alloc(nimo_event_loop_alloc(), ignore, NimoEventLoopTimerTypeOnce, nullptr);
             nimo_event_loop_timer_free(timer);
             nimo_event_loop_timer_stop(timer);
         },
         "nimo_check failed", "[TestMain] "},
        {"null callback",
         [] { nimo_event_loop_timer_alloc(nimo_event_loop_alloc(), nullptr, NimoEventLoopTimerTypeOnce, nullptr); },
         "nimo_check failed", "[TestMain] "},
        {"unknown type",
         [ignore] {
             nimo_event_loop_timer_alloc(nimo_event_loop_alloc(), ignore, static_cast<NimoEventLoopTimerType>(2),
                                         nullptr);
         },
         "nimo_check failed", "[TestMain] "},
        {"null loop",
         [ignore] { nimo_event_loop_timer_alloc(nullptr, ignore, NimoEventLoopTimerTypeOnce, nullptr); },
         "nimo_check failed", "[TestMain] "},
        {"null timer", [] { nimo_event_loop_timer_start(nullptr, 1); }, "nimo_check failed", "[TestMain] "},
        {"start from another thread",
         [ignore] {
             // Static because the thread body must be free of captures to serve as a function
             // pointer, and so cannot reach a local.
             static NimoEventLoopTimer* timer;
             timer = nimo_event_loop_timer_alloc(nimo_event_loop_alloc(), ignore, NimoEventLoopTimerTypeOnce, nullptr);
             NimoThread* other = nimo_thread_alloc_ex(
                 "Helper", 4096,
                 [](void*) -> int32_t {
                     nimo_event_loop_timer_start(timer, 1);
                     return 0;
                 },
                 nullptr);
             nimo_thread_start(other);
             // The main thread allocated the loop and only waits here, so the check fails in
             // Helper and the crash names that thread.
             nimo_thread_join(other);
         },
         "nimo_check failed", "[Helper] "},
        {"free of a loop with an armed timer",
         [ignore] {
             NimoEventLoop* loop = nimo_event_loop_alloc();
             NimoEventLoopTimer* timer = nimo_event_loop_timer_alloc(loop, ignore, NimoEventLoopTimerTypeOnce, nullptr);
             // The loop never runs, so this start is still only queued. Free refuses all the same,
             // which means that queued requests count and not just timers already armed.
             nimo_event_loop_timer_start(timer, 10);
             nimo_event_loop_free(loop);
         },
         "nimo_check failed", "[TestMain] "},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_crash(core_test::run_crashing(c.misuse), c.message, c.place);
    }
}

TEST(EventLoopTimer, LoopFreeAppliesQueuedRequests) {
    run_to_end([] {
        Fixture f;
        auto ignore = [](void*) {};
        NimoEventLoopTimer* periodic = nimo_event_loop_timer_alloc(f.loop, ignore, NimoEventLoopTimerTypePeriodic, nullptr);
        NimoEventLoopTimer* once = nimo_event_loop_timer_alloc(f.loop, ignore, NimoEventLoopTimerTypeOnce, nullptr);
        nimo_event_loop_timer_start(periodic, 10);
        nimo_event_loop_timer_start(once, 10);
        // Stops at 5, ahead of both deadlines at 10, so the run ends with the two timers armed,
        // and the loop does not run again to apply the frees below.
        f.stop_at(5);
        nimo_event_loop_run(f.loop);
        EXPECT_TRUE(nimo_event_loop_timer_is_running(periodic));
        EXPECT_TRUE(nimo_event_loop_timer_is_running(once));
        // Both are still armed; free takes them out before it looks.
        nimo_event_loop_timer_free(periodic);
        nimo_event_loop_timer_free(once);
        f.finish();
    });
}
