// Character and text conversions.
#include <string.h>

#include "print/conversions.h"

namespace print {
namespace {

// A precision bounds the read: the text need not be terminated.
size_t text_length(const char* text, int precision) {
    if(precision < 0) return strlen(text);
    const void* end = memchr(text, 0, static_cast<size_t>(precision));
    return end ? static_cast<size_t>(static_cast<const char*>(end) - text) : static_cast<size_t>(precision);
}

}  // namespace

void convert_char(Output& out, const Directive& directive, char c) {
    Field field;
    field.body_length = 1;
    emit_field(out, directive, field, [&] { out.put(c); });
}

void convert_text(Output& out, const Directive& directive, const char* text) {
    if(text == nullptr) text = "(null)";
    size_t length = text_length(text, directive.precision);
    Field field;
    field.body_length = length;
    emit_field(out, directive, field, [&] { out.write(text, length); });
}

}  // namespace print
