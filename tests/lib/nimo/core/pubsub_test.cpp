// Publish/subscribe: delivery order, unsubscribing, and subscribers racing a publish.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "FreeRTOS.h"
#include "core_fixture.h"
#include "nimo/core/pubsub.h"
#include "nimo/core/thread.h"
#include "task.h"

using core_test::crash_line;
using core_test::in_interrupt;
using core_test::Task;

namespace {

// A subscriber that writes its name and the message it got into a shared trace.
struct Subscriber {
    // Copied into the trace in front of the message, so one callback can serve several subscribers
    // and still show who was called.
    std::string name;
    // Not owned. Subscribers of a test point at the same string, which is what makes the order of
    // their deliveries visible.
    std::string* trace;
};

// Appends "name:message " with a trailing space, so B receiving "up" adds "B:up ". The message has
// to be a null-terminated string and the context a Subscriber that is still alive, since both are
// cast without a check.
void record_delivery(const void* message, void* context) {
    auto* subscriber = static_cast<Subscriber*>(context);
    *subscriber->trace += subscriber->name + ":" + static_cast<const char*>(message) + " ";
}

// Serves the misuse cases, which need a valid callback but do not publish to it.
void ignore(const void*, void*) {}

}  // namespace

TEST(NimoPubSub, PublishWithoutSubscribersReturnsAtOnce) {
    core_test::run([] {
        NimoPubSub* pubsub = nimo_pubsub_alloc();
        TickType_t start = xTaskGetTickCount();
        char message[] = "nobody";
        nimo_pubsub_publish(pubsub, message);
        // An unchanged tick count shows that publishing to an empty hub does not wait for a
        // subscriber to appear.
        EXPECT_EQ(xTaskGetTickCount(), start);
    });
}

TEST(NimoPubSub, NewestSubscriberIsCalledFirst) {
    core_test::run([] {
        std::string trace;
        Subscriber a{"A", &trace};
        Subscriber b{"B", &trace};
        Subscriber c{"C", &trace};
        NimoPubSub* pubsub = nimo_pubsub_alloc();
        nimo_pubsub_subscribe(pubsub, record_delivery, &a);
        nimo_pubsub_subscribe(pubsub, record_delivery, &b);
        char message[] = "up";
        nimo_pubsub_publish(pubsub, message);
        // A subscribed first and is called last: deliveries run from the newest subscription to
        // the oldest.
        EXPECT_EQ(trace, "B:up A:up ");

        trace.clear();
        // Subscribing between two publishes puts C ahead of the existing pair and leaves their
        // order as it was.
        nimo_pubsub_subscribe(pubsub, record_delivery, &c);
        char next[] = "down";
        nimo_pubsub_publish(pubsub, next);
        EXPECT_EQ(trace, "C:down B:down A:down ");
    });
}

TEST(NimoPubSub, UnsubscribedCallbackIsNoLongerCalled) {
    core_test::run([] {
        std::string trace;
        Subscriber a{"A", &trace};
        Subscriber b{"B", &trace};
        Subscriber c{"C", &trace};
        NimoPubSub* pubsub = nimo_pubsub_alloc();
        NimoPubSubSubscription* first = nimo_pubsub_subscribe(pubsub, record_delivery, &a);
        NimoPubSubSubscription* middle = nimo_pubsub_subscribe(pubsub, record_delivery, &b);
        NimoPubSubSubscription* last = nimo_pubsub_subscribe(pubsub, record_delivery, &c);
        // The handle exposes the context it was registered with, here that of the second
        // subscriber.
        EXPECT_EQ(middle->callback_context, &b);
        char message[] = "m";

        // Takes out the entry between two others. Both neighbours must still be reached, in their
        // old order.
        nimo_pubsub_unsubscribe(pubsub, middle);
        nimo_pubsub_publish(pubsub, message);
        EXPECT_EQ(trace, "C:m A:m ");

        trace.clear();
        // Only C and A are left. Removing the newest and then the oldest covers both ends and
        // leaves the hub empty, so the last publish adds nothing to the trace.
        nimo_pubsub_unsubscribe(pubsub, last);
        nimo_pubsub_unsubscribe(pubsub, first);
        nimo_pubsub_publish(pubsub, message);
        EXPECT_EQ(trace, "");
    });
}

TEST(NimoPubSub, OneCallbackMaySubscribeTwiceWithDifferentContexts) {
    core_test::run([] {
        std::string trace;
        Subscriber a{"A", &trace};
        Subscriber b{"B", &trace};
        NimoPubSub* pubsub = nimo_pubsub_alloc();
        nimo_pubsub_subscribe(pubsub, record_delivery, &a);
        NimoPubSubSubscription* second = nimo_pubsub_subscribe(pubsub, record_delivery, &b);
        // Both subscriptions share one function, so the handle has to decide which of them goes.
        // Only A, with its own context, still hears the message.
        nimo_pubsub_unsubscribe(pubsub, second);
        char message[] = "x";
        nimo_pubsub_publish(pubsub, message);
        EXPECT_EQ(trace, "A:x ");
    });
}

TEST(NimoPubSub, SubscribeDuringAPublishWaitsForItsEnd) {
    core_test::run([] {
        std::string trace;
        NimoPubSub* pubsub = nimo_pubsub_alloc();
        Subscriber late{"Late", &trace};
        Task subscriber("Subscriber", NimoThreadPriorityHigh, [&] {
            // The task parks itself here until the publish callback resumes it. Its higher
            // priority lets it get this far before the test goes on to publish.
            vTaskSuspend(nullptr);
            trace += "subscribing ";
            // Called while the publish is still running, so it blocks. That is why "callback-end"
            // stands between "subscribing" and "subscribed" in the trace.
            nimo_pubsub_subscribe(pubsub, record_delivery, &late);
            trace += "subscribed ";
        });
        // The callback below captures nothing, so the trace and the task to wake reach it through
        // the context pointer.
        struct Context {
            std::string* trace;
            TaskHandle_t subscriber;
        } context{&trace, subscriber.handle()};
        // The callback wakes the higher-priority subscriber, which then runs at once.
        nimo_pubsub_subscribe(
            pubsub,
            [](const void*, void* raw) {
                auto* c = static_cast<Context*>(raw);
                vTaskResume(c->subscriber);
                *c->trace += "callback-end ";
            },
            &context);
        char message[] = "first";
        nimo_pubsub_publish(pubsub, message);
        trace += "published ";
        // "published" comes last because the higher-priority subscriber finishes as soon as the
        // publish lets it in, before the test body continues. No "Late:first" appears: a
        // subscription made during a publish misses that message.
        EXPECT_EQ(trace, "subscribing callback-end subscribed published ");

        trace.clear();
        char next[] = "second";
        nimo_pubsub_publish(pubsub, next);
        // The late subscription is now the newest, so it is served before the callback that woke
        // it.
        EXPECT_EQ(trace, "Late:second callback-end ");
    });
}

namespace {

// The body receives a fresh hub. Cases that misuse a null hub may ignore it.
struct PubSubCrashCase {
    const char* name;
    std::function<void(NimoPubSub*)> body;
    const char* crash;
};

// Failures name the case rather than dumping its bytes.
void PrintTo(const PubSubCrashCase& c, std::ostream* out) {
    *out << c.name;
}

}  // namespace

class NimoPubSubCrash : public testing::TestWithParam<PubSubCrashCase> {};

TEST_P(NimoPubSubCrash, EndsInTheCrashPath) {
    // The hub is allocated inside the crashing run, together with the misuse itself. GetParam is
    // static, so the lambda needs no capture.
    core_test::CrashResult crash = core_test::run_crashing([] { GetParam().body(nimo_pubsub_alloc()); });
    EXPECT_EQ(crash_line(crash), GetParam().crash);
    EXPECT_EQ(crash.exit_code, 3);
}

// Two kinds of check are told apart here: a null hub or null handle given to unsubscribe ends in
// nimo_assert, the other misuses in nimo_check.
INSTANTIATE_TEST_SUITE_P(
    Misuse, NimoPubSubCrash,
    testing::Values(
        PubSubCrashCase{"UnsubscribeTwice",
                        [](NimoPubSub* pubsub) {
                            NimoPubSubSubscription* subscription = nimo_pubsub_subscribe(pubsub, ignore, nullptr);
                            nimo_pubsub_unsubscribe(pubsub, subscription);
                            // The handle left the hub with the first call, so the second one must
                            // not find it.
                            nimo_pubsub_unsubscribe(pubsub, subscription);
                        },
                        "[TestMain] nimo_check failed"},
        PubSubCrashCase{"UnsubscribeFromAnotherHub",
                        [](NimoPubSub* pubsub) {
                            NimoPubSubSubscription* subscription = nimo_pubsub_subscribe(pubsub, ignore, nullptr);
                            // The handle is valid, but it belongs to the hub passed in and not to
                            // the new one.
                            nimo_pubsub_unsubscribe(nimo_pubsub_alloc(), subscription);
                        },
                        "[TestMain] nimo_check failed"},
        PubSubCrashCase{"SubscribeToNull", [](NimoPubSub*) { nimo_pubsub_subscribe(nullptr, ignore, nullptr); },
                        "[TestMain] nimo_check failed"},
        PubSubCrashCase{"SubscribeNullCallback",
                        [](NimoPubSub* pubsub) { nimo_pubsub_subscribe(pubsub, nullptr, nullptr); },
                        "[TestMain] nimo_check failed"},
        PubSubCrashCase{"PublishToNull", [](NimoPubSub*) { nimo_pubsub_publish(nullptr, nullptr); },
                        "[TestMain] nimo_check failed"},
        PubSubCrashCase{"UnsubscribeNullHub",
                        [](NimoPubSub* pubsub) {
                            // The inner subscribe uses the real hub and runs first, so the handle
                            // is good and the hub is the only null argument.
                            nimo_pubsub_unsubscribe(nullptr, nimo_pubsub_subscribe(pubsub, ignore, nullptr));
                        },
                        "[TestMain] nimo_assert failed"},
        PubSubCrashCase{"UnsubscribeNullHandle",
                        [](NimoPubSub* pubsub) { nimo_pubsub_unsubscribe(pubsub, nullptr); },
                        "[TestMain] nimo_assert failed"}),
    [](const testing::TestParamInfo<PubSubCrashCase>& info) { return std::string(info.param.name); });
