#include "toolbox/strint.h"

#include <limits>

namespace {

struct Limits {
    uint64_t positive;
    uint64_t negative;  // magnitude; 0 for a type without negative values
};

bool is_space(char c) {
    return c == ' ' || (c >= 9 && c <= 13);
}

bool is_sign(char c) {
    return c == '-' || c == '+';
}

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Digit value in bases up to 36, or 0xFF for a byte that is no digit at all.
uint8_t digit_value(char c) {
    if(c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    c = lower(c);
    if(c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 'a' + 10);
    return 0xFF;
}

// Skips a base prefix; returns the base it stands for. With an explicit base
// in which the prefix's letter is a digit ("0b12" in base 16), the letter is
// read as a digit instead.
uint8_t skip_prefix(const char** text, uint8_t base) {
    const char* p = *text;
    if(p[0] != '0') return 10;
    char marker = lower(p[1]);
    bool marker_is_digit = base != 0 && digit_value(marker) < base;
    if((marker == 'x' || marker == 'b') && !marker_is_digit) {
        *text = p + 2;
        return marker == 'x' ? 16 : 2;
    }
    *text = p + 1;
    return 8;
}

StrintParseError parse(const char* str, char** end, int64_t& out, uint8_t base, Limits limits) {
    const char* p = str;
    while(is_space(*p)) p++;
    bool negative = *p == '-';
    if(is_sign(*p)) p++;
    if(is_sign(*p) || (negative && limits.negative == 0)) return StrintParseSignError;

    uint8_t inferred_base = skip_prefix(&p, base);
    if(base == 0) base = inferred_base;
    uint64_t limit = negative ? limits.negative : limits.positive;

    uint64_t value = 0;
    const char* digits = p;
    for(uint8_t digit; (digit = digit_value(*p)) < base; p++) {
        if(value > limit / base || value * base > limit - digit) return StrintParseOverflowError;
        value = value * base + digit;
    }
    // A lone "0" is a number: its zero was taken for the octal prefix.
    if(p == digits && inferred_base != 8) return StrintParseAbsentError;

    if(end) *end = const_cast<char*>(p);
    out = negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
    return StrintParseNoError;
}

template <typename T>
StrintParseError parse_as(const char* str, char** end, T* out, uint8_t base) {
    constexpr Limits limits = {
        std::numeric_limits<T>::max(),
        std::numeric_limits<T>::is_signed ? static_cast<uint64_t>(-static_cast<int64_t>(std::numeric_limits<T>::min()))
                                          : 0,
    };
    int64_t value;
    StrintParseError error = parse(str, end, value, base, limits);
    if(error == StrintParseNoError && out) *out = static_cast<T>(value);
    return error;
}

}  // namespace

extern "C" {

StrintParseError strint_to_uint32(const char* str, char** end, uint32_t* out, uint8_t base) {
    return parse_as(str, end, out, base);
}

StrintParseError strint_to_int32(const char* str, char** end, int32_t* out, uint8_t base) {
    return parse_as(str, end, out, base);
}

StrintParseError strint_to_uint16(const char* str, char** end, uint16_t* out, uint8_t base) {
    return parse_as(str, end, out, base);
}

StrintParseError strint_to_uint8(const char* str, char** end, uint8_t* out, uint8_t base) {
    return parse_as(str, end, out, base);
}

StrintParseError strint_to_int8(const char* str, char** end, int8_t* out, uint8_t base) {
    return parse_as(str, end, out, base);
}

}  // extern "C"
