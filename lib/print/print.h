// A compact printf engine: writes through an output function one character at
// a time and never touches the heap.
//
// Conversions d i u x X o b c s p % f F e E g G; flags - + space # 0; width and
// precision as numbers or *; length modifiers hh h l ll j z t. %p prints "0x"
// and lower-case hexadecimal, "(nil)" for a null pointer; %s prints "(null)"
// for a null text; %#b prefixes "0b".
#pragma once

#include <stdarg.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*PrintPutChar)(char c, void* context);

// Returns the number of characters written, or -1 for a format that cannot be
// converted (unknown conversion, a lone % at the end, width or precision above
// INT_MAX), in which case output stops where the fault was found.
int print_vformat(PrintPutChar put, void* context, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));

// vsnprintf: at most size - 1 characters and a terminator (nothing when size
// is 0); returns the length of the whole formatted text, or -1 as above.
int print_vsnprintf(char* buffer, size_t size, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));

#ifdef __cplusplus
}
#endif
