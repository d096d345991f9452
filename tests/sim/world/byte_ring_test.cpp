// The cable's byte ring: every byte comes out once, in order, across the
// wrap, and a full ring takes only what fits.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "byte_ring.h"

namespace {

using Ring = sim::world::ByteRing<8>;

// Pushes and takes in sizes that never line up with the ring's end, so that
// both cross the wrap in every position.
TEST(ByteRing, BytesComeOutOnceAndInOrderAcrossTheWrap) {
    Ring ring;
    uint8_t next_in = 0;
    uint8_t next_out = 0;
    for(size_t round = 0; round < 100; round++) {
        std::vector<uint8_t> pushed(1 + round % 5);
        for(uint8_t& byte : pushed) byte = next_in++;
        size_t taken = ring.push(pushed.data(), pushed.size());
        next_in = static_cast<uint8_t>(next_in - (pushed.size() - taken));
        std::span<const uint8_t> front = ring.front(1 + round % 3);
        for(uint8_t byte : front) ASSERT_EQ(byte, next_out++) << "round " << round;
        ring.pop(front.size());
    }
    while(!ring.empty()) {
        std::span<const uint8_t> front = ring.front(8);
        for(uint8_t byte : front) ASSERT_EQ(byte, next_out++);
        ring.pop(front.size());
    }
    EXPECT_EQ(next_out, next_in);
}

TEST(ByteRing, FullRingTakesOnlyWhatFitsAndClearDropsWhatItHeld) {
    Ring ring;
    const std::vector<uint8_t> bytes = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(ring.push(bytes.data(), bytes.size()), 8u);
    EXPECT_EQ(ring.push(bytes.data(), 1), 0u);
    ring.pop(3);
    EXPECT_EQ(ring.push(bytes.data() + 8, 2), 2u);
    EXPECT_EQ(ring.size(), 7u);
    std::span<const uint8_t> front = ring.front(8);
    EXPECT_EQ(std::vector<uint8_t>(front.begin(), front.end()), (std::vector<uint8_t>{4, 5, 6, 7, 8}))
        << "the piece up to the ring's end";
    ring.clear();
    EXPECT_TRUE(ring.empty());
    EXPECT_EQ(ring.push(bytes.data(), 2), 2u);
    EXPECT_EQ(ring.front(8)[0], 1);
}

}  // namespace
