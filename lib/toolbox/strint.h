// Strict integer parsing: the whole range of the type and nothing beyond,
// with the reason when a text is not a number.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    StrintParseNoError = 0,
    StrintParseSignError = 1,
    StrintParseAbsentError = 2,
    StrintParseOverflowError = 3,
} StrintParseError;

// Leading white space and one sign are allowed; a prefix "0x", "0b" or "0" is
// skipped and, when `base` is 0, chooses base 16, 2 or 8 (else 10). The number
// ends at the first byte that is no digit of the base. `end` (optional)
// receives the position after it and `out` (optional) the value, both only on
// success.
StrintParseError strint_to_uint32(const char* str, char** end, uint32_t* out, uint8_t base);
StrintParseError strint_to_int32(const char* str, char** end, int32_t* out, uint8_t base);
StrintParseError strint_to_uint16(const char* str, char** end, uint16_t* out, uint8_t base);
StrintParseError strint_to_uint8(const char* str, char** end, uint8_t* out, uint8_t base);
StrintParseError strint_to_int8(const char* str, char** end, int8_t* out, uint8_t base);

#ifdef __cplusplus
}
#endif
