// Argument parsing on the argument string, in place.
#include "cli/cli_args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core_fixture.h"

namespace {

// The value counts only when ok is true; on failure rest equals args, because a failed read must
// leave the string untouched.
struct IntCase {
    const char* args;
    bool ok;
    int value;
    const char* rest;  // the argument string afterwards
};

TEST(Args, ReadIntAndTrim) {
    // In "12abc next" the number is 12, yet the whole word 12abc is removed along with the space
    // after it, leaving "next". 2147483648 is one more than an int holds, so it fails. The
    // smallest int is written as -2147483647 - 1 because 2147483648 is no int literal.
    const std::vector<IntCase> cases = {
        {"42 rest", true, 42, "rest"},
        {"-7", true, -7, ""},
        {"+8  \t tail  ", true, 8, "tail"},
        {"12abc next", true, 12, "next"},  // the whole first word goes
        {"2147483647", true, 2147483647, ""},
        {"-2147483648 x", true, -2147483647 - 1, "x"},
        {" 42", false, 0, " 42"},  // the first word is empty
        {"", false, 0, ""},
        {"x1", false, 0, "x1"},
        {"-", false, 0, "-"},
        {"2147483648", false, 0, "2147483648"},
    };
    core_test::run([&] {
        for(const IntCase& c : cases) {
            // The parser edits its argument in place, so each case needs a string of its own.
            NimoString* args = nimo_string_alloc_set_str(c.args);
            int value = 0;
            EXPECT_EQ(args_read_int_and_trim(args, &value), c.ok) << c.args;
            if(c.ok) {
                EXPECT_EQ(value, c.value) << c.args;
            }
            EXPECT_STREQ(nimo_string_get_cstr(args), c.rest) << c.args;
            nimo_string_free(args);
        }
    });
}

// On failure word is expected to be empty and rest to equal args.
struct StringCase {
    const char* args;
    bool ok;
    const char* word;
    const char* rest;
};

TEST(Args, ReadStringAndTrim) {
    // Trimming covers line ends too: "one   \r\n" leaves nothing. A leading space makes the first
    // word empty, which counts as a failure.
    const std::vector<StringCase> cases = {
        {"alpha beta gamma", true, "alpha", "beta gamma"},
        {"alone", true, "alone", ""},
        {"one   \r\n", true, "one", ""},
        {" lead", false, "", " lead"},
        {"", false, "", ""},
    };
    core_test::run([&] {
        for(const StringCase& c : cases) {
            NimoString* args = nimo_string_alloc_set_str(c.args);
            NimoString* word = nimo_string_alloc();
            EXPECT_EQ(args_read_string_and_trim(args, word), c.ok) << c.args;
            EXPECT_STREQ(nimo_string_get_cstr(word), c.word) << c.args;
            EXPECT_STREQ(nimo_string_get_cstr(args), c.rest) << c.args;
            nimo_string_free(word);
            nimo_string_free(args);
        }
    });
}

// The length runs up to the first space or the end, so a leading space gives 0.
TEST(Args, FirstWordLength) {
    core_test::run([] {
        const std::vector<std::pair<const char*, size_t>> cases = {{"abc def", 3}, {"abc", 3}, {" x", 0}, {"", 0}};
        for(const auto& [text, length] : cases) {
            NimoString* args = nimo_string_alloc_set_str(text);
            EXPECT_EQ(args_get_first_word_length(args), length) << text;
            nimo_string_free(args);
        }
    });
}

// count is the number of bytes asked for, which the first word must match with exactly two digits
// each.
struct HexCase {
    const char* args;
    size_t count;
    bool ok;
    std::vector<uint8_t> bytes;
};

TEST(Args, ReadHexBytesLeavesTheStringAlone) {
    // For two bytes, "0aF" is a digit short and "0aFFF" a digit long, and both fail; text after a
    // space does not matter. Zero bytes from an empty string succeed.
    const std::vector<HexCase> cases = {
        {"0aFF", 2, true, {0x0A, 0xFF}},
        {"0aFF rest", 2, true, {0x0A, 0xFF}},
        {"deadBEEF", 4, true, {0xDE, 0xAD, 0xBE, 0xEF}},
        {"", 0, true, {}},
        {"0aF", 2, false, {}},
        {"0aFFF", 2, false, {}},
        {"0g12", 2, false, {}},
        {" 0aFF", 2, false, {}},
    };
    core_test::run([&] {
        for(const HexCase& c : cases) {
            NimoString* args = nimo_string_alloc_set_str(c.args);
            std::vector<uint8_t> bytes(c.count, 0);
            EXPECT_EQ(args_read_hex_bytes(args, bytes.data(), c.count), c.ok) << c.args;
            if(c.ok) {
                EXPECT_EQ(bytes, c.bytes) << c.args;
            }
            // Compared with the full input on success as well: this reader does not consume what
            // it has read.
            EXPECT_STREQ(nimo_string_get_cstr(args), c.args);
            nimo_string_free(args);
        }
    });
}

TEST(Args, CharToHex) {
    struct Case {
        char hi, lo;
        bool ok;
        uint8_t byte;
    };
    for(const Case& c : {Case{'0', '0', true, 0x00}, Case{'f', 'F', true, 0xFF}, Case{'A', '9', true, 0xA9},
                         Case{'g', '0', false, 0x55}, Case{'0', ' ', false, 0x55}}) {
        // A start value that no valid case expects, so the check below also proves that a failed
        // conversion leaves the output alone.
        uint8_t byte = 0x55;
        EXPECT_EQ(args_char_to_hex(c.hi, c.lo, &byte), c.ok) << c.hi << c.lo;
        EXPECT_EQ(byte, c.byte) << c.hi << c.lo;
    }
}

}  // namespace
