/*
 * Checks that random bytes come from the simulated generator one 32-bit word at a time, that no
 * byte is written past the requested length, and that the generator is stopped again after a fill.
 * The tests run the driver inside core_test::run and then compare the caller's buffer with the
 * words that the simulated generator remembers having handed out. Those words and the clock gates
 * belong to the fixture's simulated core, which is mapped before each test and unmapped after it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "chip_core.h"
#include "register_access.h"
#include "clock_gates.h"
#include "core_fixture.h"
#include "nimo/core/log.h"
#include "nimo_hal/chip/rng.h"
#include "nimo_hal/random.h"
#include "rng.h"

namespace {

class Random : public ::testing::Test {
protected:
    void SetUp() override {
        core.map();
        sim::board::reset_devices();
    }
    void TearDown() override { sim::board::unmap_all(); }

    sim::board::ChipCore core;
};

constexpr uint32_t kHwrngGate = 1u << 22;

TEST_F(Random, InitTurnsOnTheGeneratorClock) {
    core_test::run([] {
        nimo_log_set_level(NimoLogLevelDebug);
        nimo_hal_random_init();
    });
    // Compares the whole gate word, so turning on any other clock in it fails too.
    EXPECT_EQ(core.clocks.gates.enabled(0), kHwrngGate);
    const std::string& log = core_test::log_output();
    EXPECT_NE(log.find("[D][RNG] "), std::string::npos) << log;
    EXPECT_NE(log.find("Initializing RNG"), std::string::npos) << log;
}

struct FillCase {
    size_t length;
    size_t words;
};

// A begun word counts as a whole one: 5 bytes need 2 words and 9 need 3, while a length of 0 must
// not read the generator at all.
const FillCase kFills[] = {{0, 0}, {1, 1}, {3, 1}, {4, 1}, {5, 2}, {6, 2}, {8, 2}, {9, 3}, {32, 8}};

TEST_F(Random, FillReadsOneWordPerFourBytes) {
    for(const FillCase& fill : kFills) {
        SCOPED_TRACE(fill.length);
        // Reset for each length, so that recent() holds the words of this fill alone.
        sim::board::reset_devices();
        constexpr uint8_t kGuard = 0xA5;
        // Four spare bytes catch a last word that is stored whole: for length 5, bytes 5 to 8 must
        // keep the guard value.
        std::vector<uint8_t> buffer(fill.length + 4, kGuard);
        core_test::run([&] { nimo_hal_random_fill_buf(buffer.data(), fill.length); });

        const std::vector<uint32_t> words = core.rng.recent();
        ASSERT_EQ(words.size(), fill.words);
        std::vector<uint8_t> expected(fill.words * 4);
        if(!words.empty()) std::memcpy(expected.data(), words.data(), expected.size());
        expected.resize(fill.length);
        EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + fill.length), expected);
        for(size_t i = fill.length; i < buffer.size(); i++) EXPECT_EQ(buffer[i], kGuard) << i;
        EXPECT_FALSE(core.rng.running());
    }
}

TEST_F(Random, SixBytesUseTwoBytesOfTheSecondWord) {
    uint8_t buffer[8] = {0, 0, 0, 0, 0, 0, 0xEE, 0xEE};
    core_test::run([&] {
        nimo_hal_random_fill_buf(buffer, 6);
        EXPECT_EQ(sim::board::read_register(HWRNG_CTRL), 0u);
    });
    const std::vector<uint32_t> words = core.rng.recent();
    ASSERT_EQ(words.size(), 2u);
    uint32_t first = 0;
    std::memcpy(&first, buffer, 4);
    EXPECT_EQ(first, words[0]);
    // The lowest byte of the word comes first, and its upper two bytes are dropped.
    EXPECT_EQ(buffer[4], words[1] & 0xFF);
    EXPECT_EQ(buffer[5], (words[1] >> 8) & 0xFF);
    EXPECT_EQ(buffer[6], 0xEE);
    EXPECT_EQ(buffer[7], 0xEE);
}

TEST_F(Random, ConsecutiveFillsDiffer) {
    uint8_t a[16] = {};
    uint8_t b[16] = {};
    core_test::run([&] {
        nimo_hal_random_fill_buf(a, sizeof(a));
        nimo_hal_random_fill_buf(b, sizeof(b));
    });
    EXPECT_NE(std::memcmp(a, b, sizeof(a)), 0);
}

}  // namespace
