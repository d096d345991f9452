// The NVM service: its start-up after the Wi-Fi service, the record "nvm",
// and the checked calls over the store.
#include <gtest/gtest.h>

#include "applications/services/nvm/nvm.h"
#include "bus.h"
#include "cli_fixture.h"
#include "core_fixture.h"
#include "internal_flash.h"
#include "nimo/core/kernel.h"
#include "nimo/core/record.h"

namespace {

// The flash is a fixture member mapped once per test, so objects written in one kernel run are
// still there for a later run inside the same test, while each test gets a flash object of its
// own.
class NvmService : public testing::Test {
protected:
    void SetUp() override { flash.map(); }
    void TearDown() override { sim::board::unmap_all(); }

    // The Wi-Fi service's record, as that service publishes it, then the hook, then `body` with the handle.
    static void with_service(const std::function<void(Nvm*)>& body) {
        // The record has to exist before the hook is called: the hook waits for it, and here both
        // run on the same thread, so the opposite order would never get past the hook. A failed
        // ASSERT leaves only this lambda, which skips the body.
        core_test::run([&] {
            nimo_record_create("wifi", nullptr);
            nvm_on_system_start();
            auto* nvm = static_cast<Nvm*>(nimo_record_open(RECORD_NVM));
            ASSERT_NE(nvm, nullptr);
            body(nvm);
            nimo_record_close(RECORD_NVM);
        });
    }

    sim::board::InternalFlash flash;
};

TEST_F(NvmService, StartsOnlyOnceTheWifiServiceIsThere) {
    core_test::run([] {
        bool started = false;
        // The hook blocks, so it runs in a helper while this thread stays free to create the
        // record it waits for.
        cli_test::Helper hook([&] {
            nvm_on_system_start();
            started = true;
        });
        nimo_delay_ms(1000);
        EXPECT_FALSE(started);
        EXPECT_FALSE(nimo_record_exists(RECORD_NVM));
        nimo_record_create("wifi", nullptr);
        nimo_delay_ms(100);
        EXPECT_TRUE(started);
        EXPECT_TRUE(nimo_record_exists(RECORD_NVM));
    });
    EXPECT_NE(core_test::log_output().find("Nvm"), std::string::npos);
    EXPECT_NE(core_test::log_output().find("Init OK"), std::string::npos);
}

TEST_F(NvmService, ObjectsAndCountersAnswerTrueOrFalse) {
    with_service([](Nvm* nvm) {
        size_t length = 99;
        // A failed lookup leaves the length alone, which is why it starts at the recognisable 99.
        EXPECT_FALSE(nvm_exists(nvm, 0x10001, &length));
        EXPECT_EQ(length, 99u);
        const uint8_t bond[116] = {1, 2, 3};
        ASSERT_TRUE(nvm_write(nvm, 0x10001, bond, sizeof(bond)));
        EXPECT_TRUE(nvm_exists(nvm, 0x10001, &length));
        EXPECT_EQ(length, sizeof(bond));
        EXPECT_TRUE(nvm_exists(nvm, 0x10001, nullptr));
        uint8_t read[116] = {};
        EXPECT_TRUE(nvm_read(nvm, 0x10001, read, sizeof(read)));
        EXPECT_EQ(read[2], 3);
        // Asking for 117 bytes of a 116-byte object fails as a whole instead of giving a short
        // read.
        EXPECT_FALSE(nvm_read(nvm, 0x10001, read, sizeof(read) + 1));
        // Offset 1, length 2: the stored bytes 1, 2, 3 yield 2, 3, so the first byte read is 2.
        EXPECT_TRUE(nvm_read_partial(nvm, 0x10001, read, 1, 2));
        EXPECT_EQ(read[0], 2);
        // A zero-length object is still an object: it exists and reports length 0. The data
        // pointer must be non-null even then, as the misuse test below shows.
        EXPECT_TRUE(nvm_write(nvm, 0x87306, bond, 0));
        EXPECT_TRUE(nvm_exists(nvm, 0x87306, &length));
        EXPECT_EQ(length, 0u);

        uint32_t value = 0;
        ASSERT_TRUE(nvm_write_counter(nvm, 0x87400, 41));
        EXPECT_TRUE(nvm_exists(nvm, 0x87400, &length));
        // 41 becomes 42 here and 43 in the next call, where the null output only means that the
        // new value is not wanted.
        EXPECT_TRUE(nvm_increment_counter(nvm, 0x87400, &value));
        EXPECT_EQ(value, 42u);
        EXPECT_TRUE(nvm_increment_counter(nvm, 0x87400, nullptr));
        EXPECT_TRUE(nvm_read_counter(nvm, 0x87400, &value));
        EXPECT_EQ(value, 43u);
        // Counter calls need a counter: a plain object is refused, and incrementing an absent key
        // fails rather than creating it.
        EXPECT_FALSE(nvm_read_counter(nvm, 0x10001, &value));
        EXPECT_FALSE(nvm_increment_counter(nvm, 0x87401, &value));

        EXPECT_TRUE(nvm_delete(nvm, 0x87400));
        EXPECT_FALSE(nvm_delete(nvm, 0x87400));
        EXPECT_FALSE(nvm_exists(nvm, 0x87400, nullptr));
        // Every user's objects go: the bond and the Matter state alike.
        EXPECT_TRUE(nvm_erase_all(nvm));
        EXPECT_FALSE(nvm_exists(nvm, 0x10001, nullptr));
        EXPECT_FALSE(nvm_exists(nvm, 0x87306, nullptr));
    });
}

TEST_F(NvmService, ObjectsOutliveAChipReset) {
    // Two separate kernel runs share the mapped flash, so the second can see the 3 only if the
    // first really stored it there.
    with_service([](Nvm* nvm) { ASSERT_TRUE(nvm_write_counter(nvm, 0x87321, 3)); });
    with_service([](Nvm* nvm) {
        uint32_t value = 0;
        EXPECT_TRUE(nvm_read_counter(nvm, 0x87321, &value));
        EXPECT_EQ(value, 3u);
    });
}

TEST_F(NvmService, MisuseEndsInACheckFailure) {
    // The lengths are zero on purpose: a null pointer fails the check even when no byte would be
    // copied.
    const std::vector<std::pair<const char*, std::function<void(Nvm*)>>> misuses = {
        {"a second start", [](Nvm*) { nvm_on_system_start(); }},
        {"no handle", [](Nvm*) { nvm_exists(nullptr, 1, nullptr); }},
        {"no buffer", [](Nvm* nvm) { nvm_read(nvm, 1, nullptr, 0); }},
        {"no partial buffer", [](Nvm* nvm) { nvm_read_partial(nvm, 1, nullptr, 0, 0); }},
        {"no data", [](Nvm* nvm) { nvm_write(nvm, 1, nullptr, 0); }},
        {"no counter value", [](Nvm* nvm) { nvm_read_counter(nvm, 1, nullptr); }},
    };
    for(const auto& [what, misuse] : misuses) {
        // Each misuse gets its own run with a service already started, so one crash cannot hide
        // the next.
        auto crash = core_test::run_crashing([&] {
            nimo_record_create("wifi", nullptr);
            nvm_on_system_start();
            misuse(static_cast<Nvm*>(nimo_record_open(RECORD_NVM)));
        });
        EXPECT_EQ(crash.exit_code, 3) << what << "\n" << crash.output;
    }
}

}  // namespace
