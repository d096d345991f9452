// The compact formatter, compared with the host's C library wherever the two
// are meant to agree, and with expected texts where this engine defines its own.
#include <float.h>
#include <limits.h>
#include <math.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "print/print.h"

namespace {

using Formatter = std::string (*)(const char* format, ...);

// Each table row is replayed through wrappers of one signature: firmware_format around
// print_vsnprintf and host_format around vsnprintf. Rows of kSameAsHost compare the two results,
// while rows of kOwnBehaviour compare the first with a fixed text. A negative length becomes this
// text, so a failed conversion is compared like any other result. The later tests use thinner
// wrappers, because they look at return values, buffer bytes and the output function itself.
const std::string kError = "<error>";

// Formats twice: the first pass only measures, the second writes into a buffer of exactly that
// length plus the terminator. Both passes must report the same length. For "%d" with 12345 the
// length is 5, the buffer starts as six '#', and the sixth must become the NUL.
std::string firmware_format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // A va_list can be walked only once. The measuring pass uses up this copy, so the writing pass
    // still starts at the first argument.
    va_list measure;
    va_copy(measure, args);
    int length = print_vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    std::string text;
    if(length >= 0) {
        text.assign(static_cast<size_t>(length) + 1, '#');
        int written = print_vsnprintf(text.data(), text.size(), format, args);
        EXPECT_EQ(written, length) << format;
        EXPECT_EQ(text.back(), '\0') << format;
        // Drops the terminator, which would otherwise count as a character when compared with the
        // host's text.
        text.pop_back();
    }
    va_end(args);
    return length < 0 ? kError : text;
}

std::string host_format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // Every result must stay below this size, since vsnprintf returns the full length even when it
    // cuts the text, and that length is used below to build the string. The longest one possible
    // here is "%.17f" of a huge negative double: 1 + 309 + 1 + 17 = 328 characters.
    char text[2048];
    int length = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return length < 0 ? kError : std::string(text, static_cast<size_t>(length));
}

// Variadic arguments cannot be stored in a table, so they live in the body of the lambda behind
// `run`, which passes them to whichever formatter it is given.
struct Case {
    const char* name;
    std::string (*run)(Formatter formatter);
};

// GoogleTest finds this overload through the argument's type and uses it to print the parameter;
// otherwise it would dump the bytes of the struct.
void PrintTo(const Case& row, std::ostream* os) { *os << row.name; }

// One row: a format and its arguments, printed by either formatter.
#define ROW(format, ...) \
    Case { #format " <- " #__VA_ARGS__, [](Formatter f) { return f(format __VA_OPT__(, ) __VA_ARGS__); } }

// The expected text is produced by the host while the test runs, so a row belongs here only if the
// host's result is the wanted one; the form of %p, for one, is left to each C library. Exact ties
// round to even: "%.0f" turns 0.5, 1.5 and 2.5 into 0, 2 and 2, and "%.2f" turns 0.125 into 0.12.
// Length modifiers cut the value first, so "%hhd" of 200 prints -56.
const Case kSameAsHost[] = {
    ROW("plain text"),
    ROW("100%% sure"),
    // Signed integers, flags, width and precision.
    ROW("%d|%i|%d", 0, -1, INT_MIN),
    ROW("%d", INT_MAX),
    ROW("%5d|%-5d|%05d|%+d|% d|%+ d", 42, 42, 42, 42, 42, 42),
    ROW("%05d|%-05d|%+05d|% 05d", -42, -42, 42, 42),
    ROW("%.3d|%.0d|%.0d|%5.0d|%-3.0d|", 7, 0, 1, 0, 0),
    ROW("%8.3d|%-8.3d|%08.3d|%+.3d", -7, -7, -7, 7),
    ROW("%*d|%-*d|%*d", 6, 12, 6, 12, -6, 12),
    ROW("%.*d|%.*d", 4, 12, -1, 12),
    ROW("%hhd|%hhd|%hd|%hd", 200, -129, 40000, -32769),
    ROW("%ld|%lld|%jd|%zd|%td", LONG_MIN, LLONG_MIN, INTMAX_MAX, (ssize_t)-5, (ptrdiff_t)-6),
    // Unsigned integers in every base.
    ROW("%u|%u|%lu|%llu", 0u, UINT_MAX, ULONG_MAX, ULLONG_MAX),
    ROW("%hhu|%hu|%zu", 300, 70000, SIZE_MAX),
    ROW("%x|%X|%#x|%#X|%#x", 0xbeefu, 0xbeefu, 0xbeefu, 0xbeefu, 0u),
    ROW("%02X|%08lX|%08lx|%#010x|%-#10x|", 5u, 0xABCDul, 0xABCDul, 0x1fu, 0x1fu),
    ROW("%o|%#o|%#o|%#.0o|%.0o|%#5o", 8u, 8u, 0u, 0u, 0u, 9u),
    ROW("%#.3o|%#.4o|%#o", 8u, 8u, 01234u),
    ROW("%.5x|%#.5x|%#8.5x|%08.5x", 0xabu, 0xabu, 0xabu, 0xabu),
    // Characters and texts.
    ROW("%c%c%c|%3c|%-3c|", 'a', 'b', 'c', 'x', 'y'),
    ROW("%s|%10s|%-10s|%.2s|%.0s|%-6.3s|", "hello", "hello", "hello", "hello", "hello", "hello"),
    ROW("%-30s|", "left aligned"),
    ROW("%.*s|%.*s", 3, "abcdef", -1, "abcdef"),
    ROW("%s", ""),
    // Pointers.
    ROW("%p", (void*)0x1234),
    ROW("%20p|%-20p|", (void*)0xdeadbeef, (void*)0xdeadbeef),
    ROW("%p|%8p", (void*)nullptr, (void*)nullptr),
    // Fixed point.
    ROW("%f|%f|%f|%f", 0.0, -0.0, 1.0, -1.5),
    ROW("%0.2f|%5.1f|%5.1f|%.0f|%#.0f", 3.14159, 2.25, -2.35, 2.5, 3.0),
    ROW("%.0f|%.0f|%.0f|%.0f|%.0f", 0.5, 1.5, 2.5, 3.5, -0.5),
    ROW("%.2f|%.2f|%.2f|%.1f", 0.125, 0.375, 2.675, 0.05),
    ROW("%.3f|%.2f|%.1f|%.2f", 9.9995, 9.999, 99.96, 0.999),
    ROW("%010.3f|%-10.3f|%+.3f|% .3f|%+010.1f", 3.14159, 3.14159, 3.14159, 3.14159, -2.0),
    ROW("%.20f", 0.1),
    ROW("%.30f", 1e-20),
    ROW("%f", 1e300),
    ROW("%.3f|%.1f", DBL_MAX, DBL_MIN),
    ROW("%.0f", 4503599627370497.5),
    ROW("%.17f", 5e-324),
    ROW("%*.*f", 12, 4, 3.14159),
    ROW("%F|%F|%f|%f|%f", INFINITY, -INFINITY, INFINITY, -INFINITY, NAN),
    ROW("%5f|%-6f|%+f|%05f|%010f", INFINITY, INFINITY, INFINITY, -INFINITY, NAN),
    // Exponential.
    ROW("%e|%e|%E|%e", 0.0, 1.0, 12345.678, -0.000123),
    ROW("%.0e|%#.0e|%.2e|%.3e", 5.0, 5.0, 9.995, 9.9996),
    ROW("%e|%e|%e", 1e100, 1e-100, DBL_MAX),
    ROW("%.3e|%.10e", DBL_MIN, 5e-324),
    ROW("%12.3e|%-12.3e|%012.3e|%+e", 1234.5, 1234.5, -1234.5, 1.0),
    ROW("%.0e|%.0e|%.0e", 2.5, 3.5, 1.5e10),
    ROW("%E|%e", -INFINITY, NAN),
    // General.
    ROW("%g|%g|%g|%g|%g", 0.0, 1.0, 100000.0, 1000000.0, 1e-4),
    ROW("%g|%g|%g|%G", 0.0001234, 0.00001234, 123456789.0, 1e-10),
    ROW("%.3g|%.3g|%.0g|%.1g|%.2g", 3.14159, 1234.0, 0.5, 0.96, 9.96),
    ROW("%#g|%#.3g|%#g|%#.0g", 1.0, 100.0, 1e-5, 2.0),
    ROW("%g|%g|%g", 9.9999996, 999999.5, 0.000099999996),
    ROW("%10.4g|%-10.4g|%010.4g|%+g", 3.14159, 3.14159, -3.14159, 2.0),
    ROW("%.17g|%.17g|%.20g", 0.1, 1.0 / 3, 1e23),
    ROW("%g|%G|%g", DBL_MAX, DBL_MIN, 5e-324),
    ROW("%g|%G", NAN, -INFINITY),
    // Conversions mixed with text, in order.
    ROW("[%s:%d] %lu ms, %5.1f%% %c", "file", 12, 1234ul, 99.5, '!'),
};

class SameAsHost : public testing::TestWithParam<Case> {};

TEST_P(SameAsHost, Formats) {
    const Case& row = GetParam();
    EXPECT_EQ(row.run(firmware_format), row.run(host_format)) << row.name;
}

INSTANTIATE_TEST_SUITE_P(Print, SameAsHost, testing::ValuesIn(kSameAsHost));

// A row with its text spelled out, run through firmware_format alone.
struct Expected {
    Case row;
    const char* text;
};

void PrintTo(const Expected& expected, std::ostream* os) { *os << expected.row.name; }

// The text comes first so that the arguments can trail as variadics. __VA_OPT__ adds the comma
// only when there are arguments, so a row without them, such as the one for kLonePercent, still
// compiles.
#define EXPECT_ROW(text, format, ...) Expected{ROW(format __VA_OPT__(, ) __VA_ARGS__), text}

// Where the host differs or has no opinion. The engine has no format checks of
// the compiler to pass, so malformed formats go through a variable.
const char* const kUnknownConversion = "%y";
// Ends inside a conversion. The letters before it let a later test check what is kept when
// formatting fails.
const char* const kLonePercent = "abc%";
// The number is far above INT_MAX, 2147483647, and has to be refused rather than wrapped into some
// smaller width.
const char* const kHugeWidth = "%99999999999d";
const char* const kHugePrecision = "%.99999999999d";
// "%#b" alone is accepted in the table below, so the expected error comes from the second
// conversion.
const char* const kWideBinary = "%#b|%#B";

// "%hhb" keeps the low 8 bits of 0xFFF, hence eight ones, and zero gets no "0b" even with '#'. A
// null text counts as the six characters "(null)": width 8 adds two spaces, precision 3 cuts it to
// "(nu".
const Expected kOwnBehaviour[] = {
    EXPECT_ROW("101|0|11111111", "%b|%b|%hhb", 5u, 0u, 0xFFFu),
    EXPECT_ROW("0b101|0|00000101|   101", "%#b|%#b|%08b|%6b", 5u, 0u, 5u, 5u),
    EXPECT_ROW("(null)|  (null)|(nu", "%s|%8s|%.3s", (const char*)nullptr, (const char*)nullptr,
               (const char*)nullptr),
    EXPECT_ROW("<error>", kUnknownConversion, 1),
    EXPECT_ROW("<error>", kLonePercent),
    EXPECT_ROW("<error>", kHugeWidth, 1),
    EXPECT_ROW("<error>", kHugePrecision, 1),
    EXPECT_ROW("<error>", kWideBinary, 1u, 1u),
};

class OwnBehaviour : public testing::TestWithParam<Expected> {};

TEST_P(OwnBehaviour, Formats) {
    const Expected& expected = GetParam();
    EXPECT_EQ(expected.row.run(firmware_format), expected.text) << expected.row.name;
}

INSTANTIATE_TEST_SUITE_P(Print, OwnBehaviour, testing::ValuesIn(kOwnBehaviour));

// Rounding is where compact formatters usually go wrong: every precision of
// every style on values of all magnitudes, against the host.
TEST(PrintFloat, AgreesWithHostOnManyValues) {
    // A fixed seed makes the engine give the same sequence on every run, so a mismatch can be
    // reproduced.
    std::mt19937_64 random(20240601);
    std::vector<double> values = {0.5, 1.5, 0.25, 0.125, 1e15, 1e16, 123456789012345678.0, 0.1, 0.2, 0.3};
    for(int i = 0; i < 300; i++) {
        uint64_t bits = random();
        double value;
        // Copying raw bits reaches exponents of the whole range, which arithmetic on random
        // integers would not. Infinities and NaN are dropped here, as the table has rows for them.
        memcpy(&value, &bits, sizeof value);
        if(isfinite(value)) values.push_back(value);
        // Values people print: a few digits around the point.
        values.push_back(static_cast<double>(static_cast<int64_t>(random() % 2000001) - 1000000) / 1000.0);
        // An integer from 0 to 999 scaled by a power of two from -40 to 39 is held exactly, which
        // yields true ties such as 5 / 2 = 2.5.
        values.push_back(ldexp(static_cast<double>(random() % 1000), static_cast<int>(random() % 80) - 40));
    }
    const char* const formats[] = {"%.0f", "%.1f", "%.2f", "%.5f", "%.9f", "%.17f", "%.0e", "%.1e",
                                   "%.6e", "%.16e", "%.20e", "%.1g", "%.3g", "%g", "%.10g", "%.17g"};
    for(double value : values) {
        for(const char* format : formats) {
            // Stops at the first mismatch: up to 910 values in 16 formats would otherwise flood
            // the log when one rounding step breaks.
            ASSERT_EQ(firmware_format(format, value), host_format(format, value)) << format << " of " << value;
        }
    }
}

// Returns the length and the whole buffer, guard byte included, so that one comparison shows the
// terminator's place and which bytes were left alone.
std::string formatted_into(size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string buffer(size + 1, '#');  // one guard byte past the size given
    int length = print_vsnprintf(buffer.data(), size, format, args);
    va_end(args);
    return std::to_string(length) + ":" + std::string(buffer.data(), buffer.size());
}

TEST(PrintBuffer, TruncatesAndAlwaysTerminates) {
    using namespace std::string_literals;
    // The `s` suffix keeps the characters after the embedded NUL, where a plain literal would end
    // the comparison. The length stays 5 however little fits: size 3 holds "12" and the NUL, and
    // size 0 writes nothing at all.
    EXPECT_EQ(formatted_into(0, "%d", 12345), "5:#"s);
    EXPECT_EQ(formatted_into(1, "%d", 12345), "5:\0#"s);
    EXPECT_EQ(formatted_into(3, "%d", 12345), "5:12\0#"s);
    EXPECT_EQ(formatted_into(6, "%d", 12345), "5:12345\0#"s);
    EXPECT_EQ(formatted_into(8, "%d", 12345), "5:12345\0###"s);
}

// Leaves the buffer to the caller and returns the raw length, which firmware_format would turn
// into a text.
int firmware_snprintf(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int length = print_vsnprintf(buffer, size, format, args);
    va_end(args);
    return length;
}

TEST(PrintBuffer, NullBufferOfSizeZeroMeasures) {
    EXPECT_EQ(firmware_snprintf(nullptr, 0, "%s-%d", "abc", 42), 6);
}

TEST(PrintBuffer, ErrorStillTerminatesWhatWasWritten) {
    char buffer[16];
    // Filled beforehand so that the NUL after "abc" can only come from the formatter.
    memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(firmware_snprintf(buffer, sizeof buffer, kLonePercent), -1);
    EXPECT_STREQ(buffer, "abc");
}

TEST(PrintText, PrecisionBoundsTheReadOfUnterminatedText) {
    const char letters[3] = {'a', 'b', 'c'};  // no terminator: the sanitiser sees any read past it
    EXPECT_EQ(firmware_format("%.3s|%.*s", letters, 2, letters), "abc|ab");
}

// Both sides carry an explicit length of 3, since a text ending at its first NUL would compare
// only "a".
TEST(PrintText, NulCharacterIsWritten) { EXPECT_EQ(firmware_format("a%cb", '\0'), std::string("a\0b", 3)); }

// `context` is the string that format_through hands to print_vformat, so the characters gather in
// the order they are emitted.
void collect(char c, void* context) { static_cast<std::string*>(context)->push_back(c); }

int format_through(std::string* out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int length = print_vformat(collect, out, format, args);
    va_end(args);
    return length;
}

// The count is 4 + 1 + 3 + 1 + 3 = 12. A terminator sent to the output function would make `out`
// longer than the expected text, so none may arrive.
TEST(PrintOutput, EveryCharacterReachesTheOutputFunctionInOrder) {
    std::string out;
    EXPECT_EQ(format_through(&out, "%-4s|%03d|%.1f", "ab", 7, 2.25), 12);
    EXPECT_EQ(out, "ab  |007|2.2");
}

// Characters sent before the fault cannot be taken back: the receiver holds "ok 1 " and learns of
// the failure only from the -1.
TEST(PrintOutput, StopsAtTheFaultyConversion) {
    const char* const format = "ok %d %y never";
    std::string out;
    EXPECT_EQ(format_through(&out, format, 1), -1);
    EXPECT_EQ(out, "ok 1 ");
}

}  // namespace
