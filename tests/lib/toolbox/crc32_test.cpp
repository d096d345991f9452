// CRC-32 of IEEE 802.3.
#include <gtest/gtest.h>

#include <cstring>

#include "toolbox/crc32.h"

// Checks crc32_calc_buffer against fixed values; its first argument is the CRC so far, 0 for a
// fresh start.
TEST(Crc32, KnownValues) {
    struct Case {
        const char* data;
        uint32_t crc;
    };
    const Case cases[] = {
        {"123456789", 0xCBF43926u},
        {"", 0x00000000u},
        {"a", 0xE8B7BE43u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
    };
    for(const Case& c : cases) EXPECT_EQ(crc32_calc_buffer(0, c.data, strlen(c.data)), c.crc) << c.data;
}

// Splits 0 and 9 leave one part empty, and an empty part must hand the running CRC through
// unchanged.
TEST(Crc32, ChainedCallsEqualOneCallOverTheWhole) {
    const char* digits = "123456789";
    for(size_t split = 0; split <= 9; split++) {
        uint32_t crc = crc32_calc_buffer(0, digits, split);
        EXPECT_EQ(crc32_calc_buffer(crc, digits + split, 9 - split), 0xCBF43926u) << split;
    }
}

TEST(Crc32, EveryByteValueCounts) {
    // Adds the bytes from 0x80 up, which the ASCII texts above never reach.
    uint8_t all[256];
    for(int i = 0; i < 256; i++) all[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(crc32_calc_buffer(0, all, sizeof(all)), 0x29058C73u);
}
