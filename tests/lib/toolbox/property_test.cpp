// The key/value property emitter.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core_fixture.h"
#include "nimo/core/string.h"
#include "toolbox/property.h"

namespace {

// Runs `body` on a freshly reset chip; a halt before the body returned fails the test.
void run(const std::function<void()>& body) {
    bool finished = false;
    core_test::run([&] {
        body();
        finished = true;
    });
    // Checked outside the run, because code placed after a halt inside it would not execute.
    EXPECT_TRUE(finished) << core_test::log_output();
}

// Key and value are copied into std::string, since the emitter's own strings are freed before the
// tests look at the results.
struct Emitted {
    std::string key;
    std::string value;
    bool last;
    void* context;
};

// Its address also serves as the callback context, which lets a test check that the pointer is
// passed through.
std::vector<Emitted> emitted;

void collect(const char* key, const char* value, bool last, void* context) {
    emitted.push_back({key, value, last, context});
}

// Runs `body` with a fresh context on the simulated chip, whose heap the strings use.
void with_context(char sep, bool last, void (*body)(PropertyValueContext*)) {
    emitted.clear();
    run([&] {
        // Built inside the run, where the heap exists. Both strings belong to this function and
        // are freed after the body, so a body must not free them.
        PropertyValueContext ctx = {nimo_string_alloc(), nimo_string_alloc(), collect, sep, last, &emitted};
        body(&ctx);
        nimo_string_free(ctx.key);
        nimo_string_free(ctx.value);
    });
}

}  // namespace

TEST(Property, KeyPartsAreJoinedAndTheValueTextPassedOn) {
    with_context('.', true,
                 [](PropertyValueContext* ctx) { property_value_out(ctx, nullptr, 2, "wifi", "mac", "value"); });
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0].key, "wifi.mac");
    EXPECT_EQ(emitted[0].value, "value");
    EXPECT_TRUE(emitted[0].last);
    EXPECT_EQ(emitted[0].context, &emitted);
}

TEST(Property, FormattedValuesAndEachCallStartsAFreshKey) {
    with_context('_', false, [](PropertyValueContext* ctx) {
        // The count says how many key parts precede the format's arguments: three parts, then 4
        // and 7 for "%d.%02u", giving "4.07". A wrong count would read key parts as values or the
        // reverse.
        property_value_out(ctx, "%d.%02u", 3, "hardware", "revision", "long_key_part", 4, 7u);
        property_value_out(ctx, "%s", 1, "name", "Tessarin");
        // With a null format the argument after the key parts is the value itself; with no parts
        // the key is empty, and nothing of the previous "name" may remain.
        property_value_out(ctx, nullptr, 0, "unnamed");
    });
    ASSERT_EQ(emitted.size(), 3u);
    EXPECT_EQ(emitted[0].key, "hardware_revision_long_key_part");
    EXPECT_EQ(emitted[0].value, "4.07");
    EXPECT_FALSE(emitted[0].last);
    EXPECT_EQ(emitted[1].key, "name");
    EXPECT_EQ(emitted[1].value, "Tessarin");
    EXPECT_EQ(emitted[2].key, "");
    EXPECT_EQ(emitted[2].value, "unnamed");
}

TEST(Property, NullContextIsFatal) {
    auto result = core_test::run_crashing([] { property_value_out(nullptr, nullptr, 0, "x"); });
    EXPECT_EQ(result.exit_code, 3);
    EXPECT_NE(result.output.find("[CRASH][TestMain] nimo_check failed\r\n"), std::string::npos) << result.output;
}
