// Hexadecimal digits.
#include <gtest/gtest.h>

#include <string>

#include "core_fixture.h"
#include "toolbox/hex.h"

// Checks that each hexadecimal digit maps to its value in either case, and that other characters
// are refused without touching the output.
TEST(Hex, DigitsOfEitherCase) {
    const std::string digits = "0123456789abcdef";
    for(size_t i = 0; i < digits.size(); i++) {
        uint8_t nibble = 0xFF;
        EXPECT_TRUE(hex_char_to_hex_nibble(digits[i], &nibble));
        EXPECT_EQ(nibble, i);
        // Reset so that the lower case result cannot pass for the upper case one.
        nibble = 0xFF;
        EXPECT_TRUE(hex_char_to_hex_nibble(static_cast<char>(toupper(digits[i])), &nibble));
        EXPECT_EQ(nibble, i);
    }
}

TEST(Hex, EverythingElseIsRefusedAndLeavesTheNibble) {
    // Includes the direct neighbours of the digit ranges, such as '/' and ':' around 0 to 9. The
    // length is explicit because of the embedded NUL.
    for(char c : std::string("/:@G`g xX\0\xff", 12)) {
        uint8_t nibble = 0x42;
        EXPECT_FALSE(hex_char_to_hex_nibble(c, &nibble)) << int(c);
        EXPECT_EQ(nibble, 0x42);
    }
}

TEST(Hex, NullNibbleIsFatal) {
    auto result = core_test::run_crashing([] { hex_char_to_hex_nibble('a', nullptr); });
    EXPECT_EQ(result.exit_code, 3);
    EXPECT_NE(result.output.find("[CRASH][TestMain] nimo_check failed\r\n"), std::string::npos) << result.output;
}
