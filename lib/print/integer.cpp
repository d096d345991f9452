// Integer and pointer conversions.
#include "print/conversions.h"

namespace print {
namespace {

// Enough for the widest integer in base 2.
constexpr size_t kMaxDigits = sizeof(uintmax_t) * 8;

// Digits are packed against the end of the buffer. The start is computed from the length rather
// than stored as a pointer, so a copied or returned object stays valid.
struct Digits {
    char buffer[kMaxDigits];
    size_t length = 0;

    const char* begin() const { return buffer + kMaxDigits - length; }
};

// Fills the buffer backwards, since division yields the lowest digit first. The loop runs at least
// once, so 0 gives one digit. The base may be at most 16, the number of symbols.
Digits digits_of(uintmax_t value, unsigned base, bool upper) {
    const char* symbols = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    Digits digits;
    do {
        digits.length++;
        digits.buffer[kMaxDigits - digits.length] = symbols[value % base];
        value /= base;
    } while(value != 0);
    return digits;
}

// Octal gets no prefix here: its leading 0 depends on the precision, so emit_number adds it as a
// zero.
const char* prefix_of(const Directive& directive, uintmax_t value, unsigned base) {
    if(!directive.alternate || value == 0) return "";
    if(base == 16) return directive.conversion == 'X' ? "0X" : "0x";
    return base == 2 ? "0b" : "";
}

void emit_number(Output& out, const Directive& directive, char sign, const char* prefix, uintmax_t value,
                 unsigned base) {
    Digits digits = digits_of(value, base, directive.conversion == 'X');
    // A precision of 0 prints no digit at all for 0.
    if(directive.precision == 0 && value == 0) digits.length = 0;
    size_t precision = directive.precision < 0 ? 0 : static_cast<size_t>(directive.precision);
    Field field;
    field.sign = sign;
    field.prefix = prefix;
    // %.5d of 42 gets three zeros. Zeros from the precision also serve as the octal form's leading
    // 0, which is why that case adds one only when this count is 0.
    field.zeros = precision > digits.length ? precision - digits.length : 0;
    // The alternate octal form guarantees a leading 0.
    if(directive.alternate && base == 8 && field.zeros == 0 && (value != 0 || digits.length == 0)) field.zeros = 1;
    field.body_length = digits.length;
    // A given precision turns the '0' flag off: %08.3d of 5 is five spaces and 005.
    field.zero_pad = directive.zero && directive.precision < 0;
    emit_field(out, directive, field, [&] { out.write(digits.begin(), digits.length); });
}

}  // namespace

void convert_signed(Output& out, const Directive& directive, intmax_t value) {
    // Negating after the cast keeps INTMAX_MIN defined, as its magnitude does not fit intmax_t.
    uintmax_t magnitude = value < 0 ? 0 - static_cast<uintmax_t>(value) : static_cast<uintmax_t>(value);
    emit_number(out, directive, sign_of(directive, value < 0), "", magnitude, 10);
}

void convert_unsigned(Output& out, const Directive& directive, uintmax_t value, unsigned base) {
    // The sign is 0, so the '+' and space flags have no effect on unsigned conversions.
    emit_number(out, directive, 0, prefix_of(directive, value, base), value, base);
}

void convert_pointer(Output& out, const Directive& directive, const void* pointer) {
    if(pointer == nullptr) {
        Field field;
        field.body_length = 5;
        emit_field(out, directive, field, [&] { out.write("(nil)", 5); });
        return;
    }
    // The prefix is passed directly, so it appears without the '#' flag.
    emit_number(out, directive, 0, "0x", reinterpret_cast<uintptr_t>(pointer), 16);
}

}  // namespace print
