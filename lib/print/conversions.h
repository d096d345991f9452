// The conversions, each given its argument already fetched from the list.
#pragma once

#include <stdint.h>

#include "print/output.h"

namespace print {

void convert_signed(Output& out, const Directive& directive, intmax_t value);
// Bases 2, 8, 10 and 16; the conversion letter chooses the case of hexadecimal.
void convert_unsigned(Output& out, const Directive& directive, uintmax_t value, unsigned base);
void convert_pointer(Output& out, const Directive& directive, const void* pointer);
void convert_char(Output& out, const Directive& directive, char c);
void convert_text(Output& out, const Directive& directive, const char* text);
void convert_float(Output& out, const Directive& directive, double value);

}  // namespace print
