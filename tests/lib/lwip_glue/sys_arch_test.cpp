// lwIP's port onto the system core, in virtual time: mailboxes and their
// time-outs, nesting protection, the core lock's check, threads that let go
// of themselves, and assertions that end in the crash path.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core_fixture.h"
#include "lwip/sys.h"
#include "lwip/tcpip.h"
#include "nimo/core/kernel.h"
#include "nimo/core/memmgr.h"
#include "nimo/core/thread.h"

using core_test::Task;

namespace {

// Only its address matters, as a recognisable non-null message; the value is never read.
int token;

// A time-out of 0 means no limit rather than an immediate return. The poster sleeps 600000 ticks
// of virtual time before it posts, and the fetch must still be waiting then.
TEST(LwipMailbox, FetchWithTimeoutZeroWaitsForTheMessageHoweverLong) {
    core_test::run([] {
        sys_mbox_t mbox{};
        ASSERT_EQ(sys_mbox_new(&mbox, 6), ERR_OK);
        Task poster("Poster", NimoThreadPriorityNormal, [&] {
            nimo_delay_ms(600000);
            sys_mbox_post(&mbox, &token);
        });
        void* msg = nullptr;
        const uint32_t start = nimo_get_tick();
        EXPECT_EQ(sys_arch_mbox_fetch(&mbox, &msg, 0), 1u);
        EXPECT_EQ(msg, &token);
        EXPECT_GE(nimo_get_tick() - start, 600000u);
    });
}

TEST(LwipMailbox, FetchTimesOutAfterItsTicksWithANullMessage) {
    core_test::run([] {
        sys_mbox_t mbox{};
        ASSERT_EQ(sys_mbox_new(&mbox, 1), ERR_OK);
        // Starts out non-null, so the null seen after the time-out must have been written by the
        // fetch.
        void* msg = &token;
        const uint32_t start = nimo_get_tick();
        EXPECT_EQ(sys_arch_mbox_fetch(&mbox, &msg, 25), SYS_ARCH_TIMEOUT);
        EXPECT_EQ(msg, nullptr);
        EXPECT_EQ(nimo_get_tick() - start, 25u);
        // Without a place for the message, a message is still taken.
        sys_mbox_post(&mbox, &token);
        EXPECT_EQ(sys_arch_mbox_fetch(&mbox, nullptr, 25), 1u);
        // Times out only if the fetch before it really removed the message despite having nowhere
        // to store it.
        EXPECT_EQ(sys_arch_mbox_fetch(&mbox, nullptr, 1), SYS_ARCH_TIMEOUT);
    });
}

// The mailbox has two places, so the third post is refused at once instead of waiting. Posts from
// thread and interrupt variants share one queue and come out in the order they went in.
TEST(LwipMailbox, TryPostAnswersErrMemWhenFullAndKeepsTheOrder) {
    core_test::run([] {
        sys_mbox_t mbox{};
        ASSERT_EQ(sys_mbox_new(&mbox, 2), ERR_OK);
        int values[3] = {};
        EXPECT_EQ(sys_mbox_trypost(&mbox, &values[0]), ERR_OK);
        EXPECT_EQ(sys_mbox_trypost_fromisr(&mbox, &values[1]), ERR_OK);
        EXPECT_EQ(sys_mbox_trypost(&mbox, &values[2]), ERR_MEM);
        void* msg = nullptr;
        sys_arch_mbox_fetch(&mbox, &msg, 1);
        EXPECT_EQ(msg, &values[0]);
        sys_arch_mbox_fetch(&mbox, &msg, 1);
        EXPECT_EQ(msg, &values[1]);
    });
}

TEST(LwipMailbox, MisuseCrashes) {
    EXPECT_EQ(core_test::crash_message([] { sys_mbox_new(nullptr, 4); }), "nimo_check failed");
    // A mailbox needs at least one place; size 0 is caught by a check rather than answered with an
    // error code.
    EXPECT_EQ(core_test::crash_message([] {
                  sys_mbox_t mbox{};
                  sys_mbox_new(&mbox, 0);
              }),
              "nimo_check failed");
}

// The high-priority thread wants the protection while it is held twice here. If the inner release
// gave it up entirely, "other" would be recorded during the first delay, ahead of "outer".
TEST(LwipProtection, NestsInOneThreadAndHoldsOthersOffUntilTheOutermostEnds) {
    core_test::run([] {
        sys_init();
        std::vector<std::string> order;
        SYS_ARCH_DECL_PROTECT(outer);
        SYS_ARCH_PROTECT(outer);
        Task other("Other", NimoThreadPriorityHigh, [&] {
            SYS_ARCH_DECL_PROTECT(level);
            SYS_ARCH_PROTECT(level);
            order.push_back("other");
            SYS_ARCH_UNPROTECT(level);
        });
        SYS_ARCH_DECL_PROTECT(inner);
        SYS_ARCH_PROTECT(inner);
        order.push_back("inner");
        SYS_ARCH_UNPROTECT(inner);
        // Gives the other thread a chance to run while the outer level is still held; it must stay
        // blocked.
        nimo_delay_ms(1);
        order.push_back("outer");
        SYS_ARCH_UNPROTECT(outer);
        // Lets the other thread take the protection and record itself before the order is
        // compared.
        nimo_delay_ms(1);
        EXPECT_EQ(order, (std::vector<std::string>{"inner", "outer", "other"}));
    });
}

TEST(LwipProtection, SetUpTwiceCrashes) {
    EXPECT_EQ(core_test::crash_message([] {
                  sys_init();
                  sys_init();
              }),
              "nimo_check failed");
}

// The second thread has the higher priority, so it should run up to the lock and block there,
// leaving the flag set. The unlock must hand over to it at once, as the flag is checked on the
// very next line without a delay.
TEST(LwipMutex, IsNotRecursiveAndMadeOnlyOnce) {
    core_test::run([] {
        sys_mutex_t mutex{};
        ASSERT_EQ(sys_mutex_new(&mutex), ERR_OK);
        sys_mutex_lock(&mutex);
        bool waited = true;
        Task other("Other", NimoThreadPriorityHigh, [&] {
            sys_mutex_lock(&mutex);
            waited = false;
            sys_mutex_unlock(&mutex);
        });
        EXPECT_TRUE(waited);
        sys_mutex_unlock(&mutex);
        EXPECT_FALSE(waited);
    });
    EXPECT_EQ(core_test::crash_message([] {
                  sys_mutex_t mutex{};
                  sys_mutex_new(&mutex);
                  // Making a mutex over an existing one is a crash, not an error code.
                  sys_mutex_new(&mutex);
              }),
              "nimo_check failed");
}

// The assertion changes its meaning with the state of the global lock: it passes while the lock
// has not been made, and from then on demands that the caller hold it.
TEST(LwipCoreLock, UseWithoutTheLockCrashesOnceTheStackRuns) {
    core_test::run([] {
        // Before the stack has a core lock, its setup runs unlocked.
        LWIP_ASSERT_CORE_LOCKED();
        sys_mutex_new(&lock_tcpip_core);
        LOCK_TCPIP_CORE();
        LWIP_ASSERT_CORE_LOCKED();
        UNLOCK_TCPIP_CORE();
    });
    EXPECT_EQ(core_test::crash_message([] {
                  // Works only if the global lock is unset again when this scenario starts, since
                  // making a mutex twice would crash with a different message.
                  sys_mutex_new(&lock_tcpip_core);
                  LWIP_ASSERT_CORE_LOCKED();
              }),
              "lwIP used without its core lock");
}

TEST(LwipThread, RunsItsFunctionWithItsArgumentAndLetsGoOfEverything) {
    core_test::run([] {
        // The baseline for the leak check, taken before the thread exists, so whatever the thread
        // allocated must be back by the end.
        const size_t free_before = memmgr_get_free_heap();
        struct Seen {
            void* arg = nullptr;
            std::string name;
        } seen;
        // Captures nothing, so it converts to the plain function pointer that lwIP expects;
        // everything it reports goes through the argument.
        auto body = [](void* arg) {
            auto* into = static_cast<Seen*>(arg);
            into->arg = arg;
            into->name = nimo_thread_get_current()->name;
        };
        sys_thread_t thread = sys_thread_new("LwipTest", body, &seen, 1024, 2);
        EXPECT_NE(thread, nullptr);
        // Nobody joins or frees this thread. The delay gives it time to run, end and release its
        // own memory, and it also keeps the local record alive while the thread writes to it.
        nimo_delay_ms(100);
        EXPECT_EQ(seen.arg, &seen);
        EXPECT_EQ(seen.name, "LwipTest");
        EXPECT_EQ(memmgr_get_free_heap(), free_before);
    });
}

TEST(LwipPlatform, NowIsTheTickAndAssertionsCrashWithLwipsText) {
    core_test::run([] {
        nimo_delay_ms(1234);
        EXPECT_EQ(sys_now(), nimo_get_tick());
    });
    // The condition is a constant 0, so the assertion fires every time. The crash must carry the
    // text given to lwIP, not the general check message.
    EXPECT_EQ(core_test::crash_message([] { LWIP_ASSERT("pbuf_free: p->ref > 0", 0); }), "pbuf_free: p->ref > 0");
}

}  // namespace
