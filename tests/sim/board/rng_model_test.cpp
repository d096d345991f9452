// The simulated random generator's seeding across resets, and that it keeps
// only a bounded record of what it handed out.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "rng.h"

namespace {

using sim::board::RandomGenerator;

// The model takes offsets from its base, while the chip header gives absolute addresses.
constexpr uint32_t kCtrl = HWRNG_CTRL - RandomGenerator::kBase;
constexpr uint32_t kData = HWRNG_DATA - RandomGenerator::kBase;

// One boot: the reset stops the generator, so it has to be enabled again before its reads give
// values.
std::vector<uint32_t> boot_and_read(RandomGenerator& rng, size_t count) {
    rng.reset();
    rng.write(kCtrl, HWRNG_CTRL_ENABLE);
    std::vector<uint32_t> values;
    for(size_t i = 0; i < count; i++) values.push_back(rng.read(kData));
    return values;
}

struct SeedCase {
    const char* name;
    std::optional<uint64_t> seed;
    bool boots_repeat;
};

// Seed 0 is a seed like 42, distinct from having none, which is why the field is optional.
const SeedCase kSeeds[] = {
    {"host entropy", std::nullopt, false},
    {"seed 0", 0, true},
    {"seed 42", 42, true},
};

TEST(RandomGeneratorModel, EachBootReseedsFromTheHostUnlessGivenASeed) {
    for(const SeedCase& c : kSeeds) {
        SCOPED_TRACE(c.name);
        RandomGenerator rng;
        rng.use_seed(c.seed);
        std::vector<uint32_t> first = boot_and_read(rng, 4);
        std::vector<uint32_t> second = boot_and_read(rng, 4);
        EXPECT_EQ(first == second, c.boots_repeat);
        // A generator stuck on one value would also repeat across boots; this rules it out.
        EXPECT_NE(first[0], first[1]);
    }
}

TEST(RandomGeneratorModel, TwoGeneratorsWithOneSeedAgree) {
    RandomGenerator a;
    RandomGenerator b;
    a.use_seed(7);
    b.use_seed(7);
    EXPECT_EQ(boot_and_read(a, 8), boot_and_read(b, 8));
    // The new seed counts from the reset inside boot_and_read; the other generator still has seed
    // 7.
    b.use_seed(8);
    EXPECT_NE(boot_and_read(a, 8), boot_and_read(b, 8));
}

TEST(RandomGeneratorModel, KeepsOnlyTheLatestValues) {
    RandomGenerator rng;
    constexpr size_t kReads = 100'000;
    std::vector<uint32_t> values = boot_and_read(rng, kReads);
    EXPECT_EQ(rng.delivered_count(), kReads);
    // All 100,000 reads are counted, but only the last kRecent are kept, oldest first.
    std::vector<uint32_t> latest(values.end() - RandomGenerator::kRecent, values.end());
    EXPECT_EQ(rng.recent(), latest);
    rng.reset();
    EXPECT_EQ(rng.delivered_count(), 0u);
    EXPECT_TRUE(rng.recent().empty());
}

TEST(RandomGeneratorModel, StoppedGeneratorReadsZero) {
    RandomGenerator rng;
    // Without the enable write, a read gives zero and is not counted as delivered.
    rng.reset();
    EXPECT_EQ(rng.read(kData), 0u);
    EXPECT_EQ(rng.delivered_count(), 0u);
}

}  // namespace
