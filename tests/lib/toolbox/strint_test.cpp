// Strict integer parsing of every width.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "toolbox/strint.h"

namespace {

// Runs one table of texts through the parsers of five integer types and compares error, value and
// end position. The parse template wraps each parser in a common signature and widens its result
// to int64_t, which holds every uint32_t as well as the negative values. It presets the outputs,
// so the table can also demand that a failed parse writes neither of them.
struct Parsed {
    StrintParseError error;
    int64_t value;  // kUntouched when the parser did not write it
    long end;       // offset of `end`, -1 when the parser did not write it
};

// Must fit the narrowest type, int8_t, and must not be the expected value of a successful row, or
// an unwritten result would go unnoticed.
constexpr int64_t kUntouched = 99;

template <typename T>
using Parser = StrintParseError (*)(const char*, char**, T*, uint8_t);

// The parser is a template argument rather than a function argument, so every instance has the
// same plain signature and fits Case::parse.
template <typename T, Parser<T> parser>
Parsed parse(const char* text, uint8_t base) {
    T out = kUntouched;
    char* end = nullptr;
    StrintParseError error = parser(text, &end, &out, base);
    // `end` starts as null, so a parser that leaves it alone shows up as -1, which no real offset
    // can be.
    return {error, out, end ? end - text : -1};
}

struct Case {
    const char* type;
    Parsed (*parse)(const char*, uint8_t);
    const char* text;
    uint8_t base;
    Parsed expected;
};

constexpr auto u32 = parse<uint32_t, strint_to_uint32>;
constexpr auto i32 = parse<int32_t, strint_to_int32>;
constexpr auto u16 = parse<uint16_t, strint_to_uint16>;
constexpr auto u8 = parse<uint8_t, strint_to_uint8>;
constexpr auto i8 = parse<int8_t, strint_to_int8>;

// `end` counts from the start of the text, including blanks, sign and prefix: "  42abc" ends at 4
// and "-0x10" at 5.
constexpr Parsed ok(int64_t value, long end) {
    return {StrintParseNoError, value, end};
}
constexpr Parsed fails(StrintParseError error) {
    return {error, kUntouched, -1};
}

// With base 0 a leading 0 selects octal, so "09" is the number 0 and ends at offset 1, before the
// 9. An unsigned type refuses a minus sign even in "-0". In base 36 "zz" is 35 * 36 + 35 = 1295.
const Case kCases[] = {
    // The limits of each width.
    {"u32", u32, "4294967295", 10, ok(4294967295, 10)},
    {"u32", u32, "4294967296", 10, fails(StrintParseOverflowError)},
    {"u32", u32, "0xFFFFFFFF", 0, ok(4294967295, 10)},
    {"u32", u32, "0x100000000", 0, fails(StrintParseOverflowError)},
    {"u32", u32, "-1", 10, fails(StrintParseSignError)},
    {"i32", i32, "2147483647", 10, ok(2147483647, 10)},
    {"i32", i32, "2147483648", 10, fails(StrintParseOverflowError)},
    {"i32", i32, "-2147483648", 10, ok(-2147483648, 11)},
    {"i32", i32, "-2147483649", 10, fails(StrintParseOverflowError)},
    {"u16", u16, "65535", 10, ok(65535, 5)},
    {"u16", u16, "65536", 10, fails(StrintParseOverflowError)},
    {"u8", u8, "255", 10, ok(255, 3)},
    {"u8", u8, "256", 10, fails(StrintParseOverflowError)},
    {"i8", i8, "127", 10, ok(127, 3)},
    {"i8", i8, "-128", 10, ok(-128, 4)},
    {"i8", i8, "128", 10, fails(StrintParseOverflowError)},
    {"i8", i8, "-129", 10, fails(StrintParseOverflowError)},
    // Signs.
    {"u8", u8, "-5", 10, fails(StrintParseSignError)},
    {"u8", u8, "-0", 10, fails(StrintParseSignError)},
    {"u8", u8, "+-1", 10, fails(StrintParseSignError)},
    {"i8", i8, "--1", 10, fails(StrintParseSignError)},
    {"i8", i8, "-+1", 10, fails(StrintParseSignError)},
    {"i8", i8, "+7", 10, ok(7, 2)},
    {"i32", i32, "- 1", 10, fails(StrintParseAbsentError)},
    // No digits.
    {"u8", u8, "", 10, fails(StrintParseAbsentError)},
    {"u8", u8, "   ", 10, fails(StrintParseAbsentError)},
    {"u8", u8, "abc", 10, fails(StrintParseAbsentError)},
    {"i8", i8, "-", 10, fails(StrintParseAbsentError)},
    {"u16", u16, "0x", 0, fails(StrintParseAbsentError)},
    {"u16", u16, "0bz", 0, fails(StrintParseAbsentError)},
    // Prefixes choose the base when it is 0.
    {"u16", u16, "0x1F", 0, ok(31, 4)},
    {"u16", u16, "0X1f", 0, ok(31, 4)},
    {"u16", u16, "0b101", 0, ok(5, 5)},
    {"u16", u16, "0B11", 0, ok(3, 4)},
    {"u16", u16, "010", 0, ok(8, 3)},
    {"u16", u16, "0", 0, ok(0, 1)},
    {"u16", u16, "09", 0, ok(0, 1)},
    {"i32", i32, "-0x10", 0, ok(-16, 5)},
    {"u16", u16, "12", 0, ok(12, 2)},
    // An explicit base keeps its own digits; the prefix is still skipped.
    {"u16", u16, "0x10", 10, ok(10, 4)},
    {"u16", u16, "010", 10, ok(10, 3)},
    {"u16", u16, "0", 16, ok(0, 1)},
    {"u16", u16, "ff", 16, ok(255, 2)},
    {"u16", u16, "0b12", 16, ok(0xB12, 4)},  // 'b' is a digit of base 16, not a prefix
    {"u16", u16, "zz", 36, ok(1295, 2)},
    // The number ends at the first byte that is no digit of the base.
    {"u8", u8, "  42abc", 10, ok(42, 4)},
    {"u8", u8, "\t\n\v\f\r7", 10, ok(7, 6)},
    {"u8", u8, "129", 8, ok(10, 2)},
    {"u32", u32, "1g", 16, ok(1, 1)},
};

}  // namespace

TEST(Strint, ParsesWithinTheRangeOfTheType) {
    for(const Case& c : kCases) {
        // The type name serves the messages only; the range is set by the instance behind `parse`.
        Parsed parsed = c.parse(c.text, c.base);
        EXPECT_EQ(parsed.error, c.expected.error) << c.type << " \"" << c.text << "\" base " << int(c.base);
        EXPECT_EQ(parsed.value, c.expected.value) << c.type << " \"" << c.text << "\" base " << int(c.base);
        EXPECT_EQ(parsed.end, c.expected.end) << c.type << " \"" << c.text << "\" base " << int(c.base);
    }
}

TEST(Strint, EndAndResultAreOptional) {
    EXPECT_EQ(strint_to_uint32("12", nullptr, nullptr, 10), StrintParseNoError);
    // 200 is above 127, so the range is checked even when there is nowhere to store the result.
    EXPECT_EQ(strint_to_int8("200", nullptr, nullptr, 10), StrintParseOverflowError);
    uint16_t value = 0;
    EXPECT_EQ(strint_to_uint16("0x2A", nullptr, &value, 0), StrintParseNoError);
    EXPECT_EQ(value, 42);
}
