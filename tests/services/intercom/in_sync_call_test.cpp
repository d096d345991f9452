// Services told that the link is in sync: whenever they ask, once, in their own
// loop; and a service that opens its channel there while the link fails keeps
// its loop.
#include <functional>

#include "core_fixture.h"
#include "intercom_fixture.h"
#include "nimo/core/event_loop.h"
#include "nimo/core/kernel.h"
#include "nimo/core/thread.h"

namespace intercom_test {

namespace {

constexpr uint32_t kStackSize = 2048;

// A service as the firmware has them: a thread with its own loop. `start` runs
// in that thread before the loop does.
struct Service {
    Intercom* intercom = nullptr;
    std::function<void(Service&)> start;
    NimoEventLoop* loop = nullptr;
    NimoThreadId thread_id = nullptr;
    IntercomInSyncCall* call = nullptr;
    // Raised last in ask(), so a test that sees it true can rely on `call` and
    // `in_sync_when_asked`.
    bool asked = false;
    bool in_sync_when_asked = false;
    int told = 0;
    NimoThreadId told_in = nullptr;
    bool alive = false;

    void ask(IntercomInSyncCallback callback) {
        // The request carries `loop` and `this`, so both have to stay alive for as long as the
        // callback can still come.
        call = intercom_call_when_in_sync(intercom, loop, callback, this);
        in_sync_when_asked = intercom_is_in_sync(intercom);
        asked = true;
    }
    void ask() { ask(on_in_sync); }

    static void on_in_sync(void* context) {
        auto* service = static_cast<Service*>(context);
        // Counted rather than flagged, so that a second call shows up as 2.
        service->told++;
        service->told_in = nimo_thread_get_current_id();
    }

    // A loop that still turns runs a callback queued from outside: `alive` comes true.
    void poke() {
        alive = false;
        nimo_event_loop_queue_pending_callback(loop, [](void* context) { *static_cast<bool*>(context) = true; }, &alive);
    }

    static int32_t body(void* context) {
        auto* service = static_cast<Service*>(context);
        // The loop and the thread id are set before `start` runs, because `start` needs them:
        // ask() passes the loop on, and the announcement case reads the id. A callback queued to
        // the loop during `start` waits until nimo_event_loop_run.
        service->loop = nimo_event_loop_alloc();
        service->thread_id = nimo_thread_get_current_id();
        service->start(*service);
        nimo_event_loop_run(service->loop);
        return 0;
    }

    void run(NimoThreadPriority priority = NimoThreadPriorityNormal) {
        // The thread works on this object directly, so the tests declare the Service outside the
        // body they give to run(). The priority is set before the start so that it holds from the
        // thread's first step.
        NimoThread* thread = nimo_thread_alloc_ex("Service", kStackSize, body, this);
        nimo_thread_set_priority(thread, priority);
        nimo_thread_start(thread);
    }
};

// Wakes the service's thread from inside the link's own announcement, before
// the link has gone on to anything else.
struct Announcement {
    NimoThreadId waiting = nullptr;
    static void on_event(const void* message, void* context) {
        const auto* event = static_cast<const IntercomEvent*>(message);
        auto* self = static_cast<Announcement*>(context);
        // An in-sync change that comes before `waiting` is set wakes nobody; the test therefore
        // lets the host answer only after it has seen `waiting` filled in.
        if(event->type == IntercomEventTypeSyncStateChanged && event->is_in_sync && self->waiting != nullptr) {
            nimo_thread_flags_set(self->waiting, 1);
        }
    }
};

// A subscriber of the hub reading the state while it is told of a change.
struct StateReader {
    Intercom* intercom;
    std::vector<bool> told;
    std::vector<bool> read;
    static void on_event(const void* message, void* context) {
        const auto* event = static_cast<const IntercomEvent*>(message);
        auto* self = static_cast<StateReader*>(context);
        if(event->type != IntercomEventTypeSyncStateChanged) return;
        self->told.push_back(event->is_in_sync);
        // Both values are taken inside one callback, so equal lists mean that the link updates its
        // state before it tells its subscribers.
        self->read.push_back(intercom_is_in_sync(self->intercom));
    }
};

// One change each way is expected: the handshake gives true; then the host stops reading with a
// frame in flight, the link declares it dead and gives false.
TEST_F(IntercomTest, SubscribersReadTheStateTheyAreToldOf) {
    StateReader reader{};
    run([&] {
        reader.intercom = intercom;
        nimo_pubsub_subscribe(intercom_get_pubsub(intercom), StateReader::on_event, &reader);
        ASSERT_TRUE(wait_until([&] { return host.synced(); }, 200));
        IntercomChannel* channel = open_both_ways(IntercomChannelIdWifiData, nullptr);
        host.set_reading(false);
        const uint8_t data[] = {1, 2, 3};
        // The send is accepted although the host takes nothing. This stuck frame is what makes the
        // link give up, within the 1100 ms allowed below.
        EXPECT_EQ(intercom_tx(channel, data, sizeof data, 0), sizeof data);
        ASSERT_TRUE(wait_until([&] { return log_has("Other side has died"); }, 1100));
    });
    EXPECT_EQ(reader.told, (std::vector<bool>{true, false}));
    EXPECT_EQ(reader.read, reader.told);
}

// Where the request falls relative to the link's announcement. In the middle case the link already
// reads as in sync although its subscribers are still being told, so a request made there could be
// missed by both paths, or served by both and told twice.
enum class When { BeforeTheFirstHandshake, WhileTheLinkAnnouncesIt, AfterItIsInSync };

struct AskCase {
    const char* what;
    When when;
    bool in_sync_when_asked;
};

TEST_F(IntercomTest, ServiceIsToldOnceWheneverItAsks) {
    const AskCase cases[] = {
        {"before the first handshake", When::BeforeTheFirstHandshake, false},
        {"while the link announces it", When::WhileTheLinkAnnouncesIt, true},
        {"after it is in sync", When::AfterItIsInSync, true},
    };
    for(const AskCase& c : cases) {
        SCOPED_TRACE(c.what);
        Service service;
        Announcement announcement;
        // The host holds the first handshake back until the service is where the case wants it.
        host.answers_phase1 = c.when == When::AfterItIsInSync;
        run([&] {
            service.intercom = intercom;
            service.start = [&](Service& s) {
                if(c.when == When::WhileTheLinkAnnouncesIt) {
                    announcement.waiting = s.thread_id;
                    nimo_thread_flags_wait(1, NimoFlagWaitAny, NimoWaitForever);
                }
                s.ask();
            };
            switch(c.when) {
            case When::BeforeTheFirstHandshake:
                service.run();
                ASSERT_TRUE(wait_until([&] { return service.asked; }, 10));
                break;
            case When::WhileTheLinkAnnouncesIt:
                nimo_pubsub_subscribe(intercom_get_pubsub(intercom), Announcement::on_event, &announcement);
                // Higher than the link's thread: it runs the moment the link wakes it.
                service.run(NimoThreadPriorityHigh);
                ASSERT_TRUE(wait_until([&] { return announcement.waiting != nullptr; }, 10));
                break;
            case When::AfterItIsInSync:
                ASSERT_TRUE(wait_until([&] { return intercom_is_in_sync(intercom); }, 200));
                service.run();
                break;
            }
            // A pulse that came while this was false stays unanswered, so the handshake starts
            // with the device's next one; 3000 ms leaves room for the failed attempt and the pause
            // before the retry.
            host.answers_phase1 = true;
            ASSERT_TRUE(wait_until([&] { return service.told == 1; }, 3000));
            // Later handshakes tell it nothing more.
            host.request_sync(true);
            // The count restarts with each run: 1 is the handshake that told the service, 2 the
            // one just asked for. The 200 ms after it outlast the link's 100 ms of settling, so a
            // repeated call would have come by then.
            ASSERT_TRUE(wait_until([&] { return host.syncs() == 2; }, 300));
            nimo_delay_ms(200);
        });
        EXPECT_EQ(service.in_sync_when_asked, c.in_sync_when_asked);
        EXPECT_EQ(service.told, 1);
        EXPECT_EQ(service.told_in, service.thread_id) << "in the service's own thread";
    }
}

// Told from the loop, never from inside the asking call.
TEST_F(IntercomTest, ServiceIsToldOnlyOnceItsLoopRuns) {
    Service service;
    // -1 tells a `start` that did not run from one that saw no call.
    int told_while_asking = -1;
    run_synced([&] {
        service.intercom = intercom;
        service.start = [&](Service& s) {
            s.ask();
            told_while_asking = s.told;
        };
        service.run();
        ASSERT_TRUE(wait_until([&] { return service.told == 1; }, 10));
    });
    EXPECT_EQ(told_while_asking, 0);
}

struct CancelCase {
    const char* what;
    bool in_sync_when_asked;
};

TEST_F(IntercomTest, CancelledCallIsNeverMade) {
    // Two places a request can be when it is cancelled. With the host silent the link is not in
    // sync and the request is still pending. With the link in sync before the service starts, the
    // call is due at once, but `start` cancels it before the loop has had a chance to run it.
    const CancelCase cases[] = {
        {"still waiting for the link", false},
        {"due already, its loop not yet turned", true},
    };
    for(const CancelCase& c : cases) {
        SCOPED_TRACE(c.what);
        Service service;
        host.answers_phase1 = c.in_sync_when_asked;
        run([&] {
            service.intercom = intercom;
            service.start = [&](Service& s) {
                s.ask();
                intercom_call_when_in_sync_cancel(s.call);
            };
            if(c.in_sync_when_asked) {
                ASSERT_TRUE(wait_until([&] { return intercom_is_in_sync(intercom); }, 200));
            }
            service.run();
            ASSERT_TRUE(wait_until([&] { return service.asked; }, 10));
            host.answers_phase1 = true;
            ASSERT_TRUE(wait_until([&] { return intercom_is_in_sync(intercom); }, 3000));
            nimo_delay_ms(200);
            // A count of zero would also come from a loop that is stuck, so the loop has to show
            // that it still runs a queued callback.
            service.poke();
            EXPECT_TRUE(wait_until([&] { return service.alive; }, 10));
        });
        EXPECT_EQ(service.in_sync_when_asked, c.in_sync_when_asked);
        EXPECT_EQ(service.told, 0);
    }
}

// The service opens its channel when told; the link dies before the channel's
// ready message can go out.
struct FailureCase {
    const char* what;
    std::function<void(HostModel& host, IntercomChannel* busy)> fail;
    const char* message;
};

void open_cli(void* context) {
    auto* service = static_cast<Service*>(context);
    intercom_channel_open(service->intercom, IntercomChannelIdCli, nullptr, nullptr);
    // Counted after the open has returned, so `told` stays 0 for as long as the opening blocks.
    service->told++;
}

TEST_F(IntercomTest, LinkFailingWhileAServiceOpensItsChannelLeavesItsLoopRunning) {
    const FailureCase cases[] = {
        {"the host stops reading",
         [](HostModel& host, IntercomChannel* busy) {
             host.set_reading(false);
             const uint8_t data[] = {1, 2, 3};
             // The frame is taken at once and then stays in flight, since the host no longer
             // reads; the ready message of the service's channel cannot get past it.
             intercom_tx(busy, data, sizeof data, 0);
         },
         "Other side has died"},
        {"the host asks for a handshake and falls silent",
         [](HostModel& host, IntercomChannel*) { host.request_sync(false); }, "Externally requested sync failed"},
    };
    for(const FailureCase& c : cases) {
        SCOPED_TRACE(c.what);
        Service service;
        run_synced([&] {
            IntercomChannel* busy = open_both_ways(IntercomChannelIdWifiData, nullptr);
            service.intercom = intercom;
            service.start = [](Service& s) { s.ask(open_cli); };
            c.fail(host, busy);
            // This gives the link time to be held up, by the stuck frame or by the unanswered
            // handshake, so that the service's opening runs into the failure.
            nimo_delay_ms(5);
            service.run();
            ASSERT_TRUE(wait_until([&] { return log_has(c.message); }, 1100));
            ASSERT_TRUE(wait_until([&] { return service.told == 1; }, 10)) << "the channel's opening never returned";
            service.poke();
            EXPECT_TRUE(wait_until([&] { return service.alive; }, 10));
        });
        // The host's frames stay readable after the run. The next run() clears them and turns
        // reading back on for the next case.
        EXPECT_EQ(host_frames_on(kMetaChannel).size(), 1u) << "only the busy channel's ready message";
    }
}

}  // namespace

}  // namespace intercom_test
