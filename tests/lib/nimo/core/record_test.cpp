// Records: publishing under a name, waiting for a name, and holding it.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "FreeRTOS.h"
#include "core_fixture.h"
#include "nimo/core/record.h"
#include "nimo/core/thread.h"
#include "task.h"

using core_test::crash_line;
using core_test::in_interrupt;
using core_test::Task;

namespace {

// Reads the registry directly to see the count behind a name. A name without an entry gives 0, the
// same as an entry that nobody holds, so this cannot tell the two apart. The registry must exist.
size_t holders(const char* name) {
    NimoRecordData* entry = nimo_record->records.find(name);
    return entry ? entry->holders_count : 0;
}

}  // namespace

TEST(NimoRecord, OpenWaitsUntilAnotherThreadCreatesTheRecord) {
    core_test::run([] {
        int service = 0;
        void* opened = nullptr;
        // Kept apart from the opened pointer, so the test sees whether the call came back and not
        // just what it gave.
        bool returned = false;
        Task opener("Opener", NimoThreadPriorityHigh, [&] {
            opened = nimo_record_open("input");
            returned = true;
        });
        // Leaves the opener 50 ticks in which it could return too early.
        vTaskDelay(50);
        EXPECT_FALSE(returned);

        // Creating the record wakes the opener, whose higher priority lets it finish before the
        // next line runs. The checks need no delay for that reason.
        nimo_record_create("input", &service);
        EXPECT_TRUE(returned);
        EXPECT_EQ(opened, &service);
        // Later opens find the record ready.
        TickType_t start = xTaskGetTickCount();
        EXPECT_EQ(nimo_record_open("input"), &service);
        EXPECT_EQ(xTaskGetTickCount(), start);
        // One hold comes from the opener and one from the open just above; creating the record
        // added none.
        EXPECT_EQ(holders("input"), 2u);
    });
}

TEST(NimoRecord, EveryWaiterOfANameWakesWhenItIsCreated) {
    core_test::run([] {
        int service = 0;
        // Sized in advance, so each task writes to a slot of its own and the vector does not
        // reallocate under them.
        std::vector<void*> opened(3, nullptr);
        Task first("First", NimoThreadPriorityHigh, [&] { opened[0] = nimo_record_open("wifi"); });
        Task second("Second", NimoThreadPriorityHigh, [&] { opened[1] = nimo_record_open("wifi"); });
        // One waiter has a higher priority than the other two, so the wake-up has to reach across
        // priorities.
        Task third("Third", NimoThreadPriorityHighest, [&] { opened[2] = nimo_record_open("wifi"); });
        nimo_record_create("wifi", &service);
        EXPECT_EQ(opened, (std::vector<void*>{&service, &service, &service}));
        // Each of the three opens counts as a hold, even though a single create released them
        // together.
        EXPECT_EQ(holders("wifi"), 3u);
    });
}

TEST(NimoRecord, AWaitingOpenerHoldsUpNoOtherRecord) {
    core_test::run([] {
        int ble = 0;
        int nvm = 0;
        void* opened = nullptr;
        Task opener("Opener", NimoThreadPriorityHigh, [&] { opened = nimo_record_open("ble"); });
        // The opener is blocked on "ble" at this point. Creating, opening and closing another name
        // must work all the same, and must not wake it.
        nimo_record_create("nvm", &nvm);
        EXPECT_EQ(nimo_record_open("nvm"), &nvm);
        nimo_record_close("nvm");
        EXPECT_EQ(opened, nullptr);
        nimo_record_create("ble", &ble);
        EXPECT_EQ(opened, &ble);
    });
}

TEST(NimoRecord, RecordWithNullDataReleasesItsWaiters) {
    core_test::run([] {
        bool returned = false;
        // Starts as a non-null address, so the null found later must have been written by the open
        // call.
        void* opened = &returned;
        Task opener("Opener", NimoThreadPriorityHigh, [&] {
            opened = nimo_record_open("network");
            returned = true;
        });
        EXPECT_FALSE(returned);
        nimo_record_create("network", nullptr);
        EXPECT_TRUE(returned);
        EXPECT_EQ(opened, nullptr);
        // Null data is a valid value for a created record: a later open returns it instead of
        // waiting for something better.
        EXPECT_EQ(nimo_record_open("network"), nullptr);
    });
}

TEST(NimoRecord, ExistsOnlyOnceCreatedAndHoldsNothing) {
    core_test::run([] {
        EXPECT_FALSE(nimo_record_exists("wifi"));
        // A waiting opener makes the entry, but the record is not there yet.
        Task opener("Opener", NimoThreadPriorityHigh, [] { nimo_record_open("wifi"); });
        EXPECT_FALSE(nimo_record_exists("wifi"));
        nimo_record_create("wifi", nullptr);
        EXPECT_TRUE(nimo_record_exists("wifi"));
        // The one hold is the opener's. Neither the create nor the three exists calls added to it.
        EXPECT_EQ(holders("wifi"), 1u);
    });
}

TEST(NimoRecord, TwoOpensAndOneCloseLeaveOneHolder) {
    core_test::run([] {
        int service = 0;
        nimo_record_create("status_lights", &service);
        nimo_record_open("status_lights");
        nimo_record_open("status_lights");
        nimo_record_close("status_lights");
        // The count goes 0, 1, 2 and back to 1, so a close gives back one hold and not the whole
        // record.
        EXPECT_EQ(holders("status_lights"), 1u);
    });
}

TEST(NimoRecord, RegistryKeepsItsOwnCopyOfTheName) {
    core_test::run([] {
        int service = 0;
        std::string name = "cli_intercom";
        nimo_record_create(name.c_str(), &service);
        // Overwrites the 12 characters in place. The length stays the same, so the pointer handed
        // to create now leads to a row of x, and a registry that had kept the pointer would no
        // longer find the name.
        name.assign(name.size(), 'x');
        EXPECT_EQ(nimo_record_open("cli_intercom"), &service);
        EXPECT_EQ(holders("cli_intercom"), 1u);
    });
}

TEST(NimoRecord, NamesAreComparedByContent) {
    core_test::run([] {
        int first = 0;
        int second = 0;
        nimo_record_create("input", &first);
        nimo_record_create("input_events", &second);
        // A local array has another address than the literal used at creation, so comparing
        // pointers would fail. "input" is also the start of "input_events", so comparing only a
        // prefix could mix up the two records.
        char name[] = "input";
        EXPECT_EQ(nimo_record_open(name), &first);
        EXPECT_EQ(nimo_record_open("input_events"), &second);
    });
}

namespace {

// Carries no crash line of its own, since the misuses listed below share the one that the test
// body expects.
struct RecordCrashCase {
    const char* name;
    std::function<void()> body;
};

// Failures name the case rather than dumping its bytes.
void PrintTo(const RecordCrashCase& c, std::ostream* out) {
    *out << c.name;
}

// Lives at namespace scope so that the case bodies can take its address without capturing
// anything.
int some_object = 0;

}  // namespace

class NimoRecordCrash : public testing::TestWithParam<RecordCrashCase> {};

TEST_P(NimoRecordCrash, EndsInACheck) {
    core_test::CrashResult crash = core_test::run_crashing(GetParam().body);
    EXPECT_EQ(crash_line(crash), "[TestMain] nimo_check failed");
    EXPECT_EQ(crash.exit_code, 3);
}

INSTANTIATE_TEST_SUITE_P(
    Misuse, NimoRecordCrash,
    testing::Values(RecordCrashCase{"CreateTwice",
                                    [] {
                                        nimo_record_create("intercom", &some_object);
                                        // Even the same name with the same data is refused: a
                                        // record is created once.
                                        nimo_record_create("intercom", &some_object);
                                    }},
                    RecordCrashCase{"CloseUnknownName", [] { nimo_record_close("nobody"); }},
                    RecordCrashCase{"CloseMoreThanOpened",
                                    [] {
                                        nimo_record_create("intercom", &some_object);
                                        nimo_record_open("intercom");
                                        nimo_record_close("intercom");
                                        // One open allows one close. The first brings the count
                                        // from 1 to 0, and this one has no hold left to give back.
                                        nimo_record_close("intercom");
                                    }},
                    RecordCrashCase{"CreateNullName", [] { nimo_record_create(nullptr, &some_object); }},
                    RecordCrashCase{"OpenNullName", [] { nimo_record_open(nullptr); }},
                    RecordCrashCase{"CloseNullName", [] { nimo_record_close(nullptr); }},
                    RecordCrashCase{"NoRegistry",
                                    [] {
                                        // With the registry pointer cleared, the open has to stop
                                        // in its check before it looks up the name.
                                        nimo_record = nullptr;
                                        nimo_record_open("intercom");
                                    }}),
    [](const testing::TestParamInfo<RecordCrashCase>& info) { return std::string(info.param.name); });
