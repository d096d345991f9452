// What every conversion shares: the parsed directive and the padded field.
#pragma once

#include <stddef.h>
#include <string.h>

#include "print/print.h"

namespace print {

struct Directive {
    bool left = false;       // '-'
    bool plus = false;       // '+'
    bool space = false;      // ' '
    bool alternate = false;  // '#'
    bool zero = false;       // '0'
    size_t width = 0;
    int precision = -1;  // -1 when none was given
    char conversion = 0;
};

class Output {
public:
    Output(PrintPutChar put, void* context) : put_(put), context_(context) {}

    void put(char c) {
        put_(c, context_);
        count_++;
    }
    void repeat(char c, size_t n) {
        for(size_t i = 0; i < n; i++) put(c);
    }
    void write(const char* text, size_t length) {
        for(size_t i = 0; i < length; i++) put(text[i]);
    }
    size_t count() const { return count_; }

private:
    PrintPutChar put_;
    void* context_;
    size_t count_ = 0;
};

// A converted field in output order: sign, prefix, zeros, body, padded to the
// width on the left, with zeros after the prefix, or on the right.
struct Field {
    char sign = 0;  // '-', '+', ' ' or none
    const char* prefix = "";
    size_t zeros = 0;
    size_t body_length = 0;
    bool zero_pad = false;  // the '0' flag applies to this conversion
};

template <typename Body>
void emit_field(Output& out, const Directive& directive, const Field& field, Body&& body) {
    size_t prefix_length = strlen(field.prefix);
    size_t length = (field.sign ? 1 : 0) + prefix_length + field.zeros + field.body_length;
    size_t pad = directive.width > length ? directive.width - length : 0;
    bool pad_with_zeros = field.zero_pad && !directive.left;
    if(!directive.left && !pad_with_zeros) out.repeat(' ', pad);
    if(field.sign) out.put(field.sign);
    out.write(field.prefix, prefix_length);
    out.repeat('0', field.zeros + (pad_with_zeros ? pad : 0));
    body();
    if(directive.left) out.repeat(' ', pad);
}

// The sign character of a signed conversion.
inline char sign_of(const Directive& directive, bool negative) {
    if(negative) return '-';
    if(directive.plus) return '+';
    return directive.space ? ' ' : 0;
}

}  // namespace print
