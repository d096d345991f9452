// Floating-point conversions: %f, %e and %g with their upper-case forms.
#include <math.h>

#include "print/conversions.h"
#include "print/rounded_digits.h"

namespace print {
namespace {

// Stands in for a negative precision, which is how a directive without one arrives.
constexpr int kDefaultPrecision = 6;
// %g switches to the exponential style below 10^-4.
constexpr int kGeneralLowestExponent = -4;

bool is_upper(const Directive& directive) {
    return directive.conversion == 'F' || directive.conversion == 'E' || directive.conversion == 'G';
}

char digit_char(int digit) { return static_cast<char>('0' + digit); }

// Leaves zero_pad false, so the '0' flag pads with spaces here: %06f of infinity gives three
// spaces and then inf.
void emit_non_finite(Output& out, const Directive& directive, char sign, const char* text) {
    Field field;
    field.sign = sign;
    field.body_length = 3;
    emit_field(out, directive, field, [&] { out.write(text, 3); });
}

// Digits from the leading position down to `low` (at most 0), with the point
// after the units when `point`.
void emit_fixed(Output& out, const Directive& directive, char sign, RoundedDigits& digits, int low, bool point) {
    Field field;
    field.sign = sign;
    // emit_field pads before it calls the body, so the length must be exact beforehand. 9.99 at
    // one decimal carries up to first() = 1; with low = -1 that is 3 digits and the point, as in
    // 10.0.
    field.body_length = static_cast<size_t>(digits.first() - low + 1) + (point ? 1 : 0);
    field.zero_pad = directive.zero;
    emit_field(out, directive, field, [&] {
        // RoundedDigits accepts positions only in decreasing order, so the digits are read in one
        // downward pass.
        for(int position = digits.first(); position >= low; position--) {
            out.put(digit_char(digits.digit(position)));
            if(position == 0 && point) out.put('.');
        }
    });
}

// The leading digit, the point when `point`, the digits down to `low`, then
// the exponent with a sign and at least two digits.
void emit_exponential(Output& out, const Directive& directive, char sign, RoundedDigits& digits, int low, bool point) {
    int exponent = digits.first();
    unsigned magnitude = static_cast<unsigned>(exponent < 0 ? -exponent : exponent);
    size_t exponent_length = magnitude >= 100 ? 3 : 2;
    Field field;
    field.sign = sign;
    // The 2 counts the letter and the exponent's sign. 1.5 at precision 1 has 2 digits, the point,
    // these 2 and 2 exponent digits: 7 characters, 1.5e+00.
    field.body_length = static_cast<size_t>(exponent - low + 1) + (point ? 1 : 0) + 2 + exponent_length;
    field.zero_pad = directive.zero;
    emit_field(out, directive, field, [&] {
        for(int position = exponent; position >= low; position--) {
            out.put(digit_char(digits.digit(position)));
            // The point follows the leading digit whatever its position, unlike in emit_fixed,
            // where it follows position 0.
            if(position == exponent && point) out.put('.');
        }
        out.put(is_upper(directive) ? 'E' : 'e');
        out.put(exponent < 0 ? '-' : '+');
        if(magnitude >= 100) out.put(digit_char(static_cast<int>(magnitude / 100)));
        out.put(digit_char(static_cast<int>(magnitude / 10 % 10)));
        out.put(digit_char(static_cast<int>(magnitude % 10)));
    });
}

void convert_fixed(Output& out, const Directive& directive, char sign, double magnitude, int precision) {
    int leading = DecimalExpansion::leading_position(magnitude);
    // Starting no lower than the units gives 0.05 its zero before the point, and keeps the first
    // position from falling below the last.
    RoundedDigits digits(magnitude, leading > 0 ? leading : 0, -precision);
    emit_fixed(out, directive, sign, digits, -precision, precision > 0 || directive.alternate);
}

void convert_exponential(Output& out, const Directive& directive, char sign, double magnitude, int precision) {
    int leading = DecimalExpansion::leading_position(magnitude);
    RoundedDigits digits(magnitude, leading, leading - precision);
    // The low end is counted from first() after rounding, so a carry does not add a digit: 9.99 at
    // precision 1 moves first() from 0 to 1 and the low end from -1 to 0, giving 1.0e+01.
    emit_exponential(out, directive, sign, digits, digits.first() - precision, precision > 0 || directive.alternate);
}

// The style follows the exponent the value has once rounded to `precision`
// significant digits; trailing zeros go unless '#' keeps them.
void convert_general(Output& out, const Directive& directive, char sign, double magnitude, int precision) {
    int significant = precision == 0 ? 1 : precision;
    int leading = DecimalExpansion::leading_position(magnitude);
    // Rounding comes before the choice of style because a carry can change it: 999999.5 at six
    // digits rounds to 1000000, the exponent becomes 6, and the result is 1e+06.
    RoundedDigits exponential(magnitude, leading, leading - (significant - 1));
    int exponent = exponential.first();
    if(exponent < significant && exponent >= kGeneralLowestExponent) {
        int fraction_digits = significant - 1 - exponent;
        // A second rounding object is needed because the fixed style starts at the units even when
        // the leading digit is lower. The count of fraction digits is not negative here, since the
        // exponent is below `significant`.
        RoundedDigits fixed(magnitude, leading > 0 ? leading : 0, -fraction_digits);
        // Stopping at 0 keeps the zeros of the integer part: 100 has its lowest non-zero digit at
        // position 2 but must still print down to the units. The INT_MAX of a zero value ends at 0
        // too.
        int nonzero_low = fixed.lowest_nonzero() < 0 ? fixed.lowest_nonzero() : 0;
        int low = directive.alternate ? -fraction_digits : nonzero_low;
        emit_fixed(out, directive, sign, fixed, low, low < 0 || directive.alternate);
        return;
    }
    int all_low = exponent - (significant - 1);
    // 1200000 at six digits has exponent 6 and its lowest non-zero digit at 5, so two digits
    // remain: 1.2e+06.
    int nonzero_low = exponential.lowest_nonzero() < exponent ? exponential.lowest_nonzero() : exponent;
    int low = directive.alternate ? all_low : nonzero_low;
    emit_exponential(out, directive, sign, exponential, low, low < exponent || directive.alternate);
}

}  // namespace

void convert_float(Output& out, const Directive& directive, double value) {
    // signbit also sees the sign of negative zero, which a comparison with 0 would miss, so -0.0
    // prints as -0.000000.
    char sign = sign_of(directive, signbit(value));
    double magnitude = fabs(value);
    // Infinities and NaNs must leave before the conversions below, because DecimalExpansion takes
    // only finite values.
    if(isinf(value)) return emit_non_finite(out, directive, sign, is_upper(directive) ? "INF" : "inf");
    if(isnan(value)) return emit_non_finite(out, directive, sign, is_upper(directive) ? "NAN" : "nan");
    int precision = directive.precision < 0 ? kDefaultPrecision : directive.precision;
    switch(directive.conversion) {
        case 'f':
        case 'F':
            return convert_fixed(out, directive, sign, magnitude, precision);
        case 'e':
        case 'E':
            return convert_exponential(out, directive, sign, magnitude, precision);
        default:
            return convert_general(out, directive, sign, magnitude, precision);
    }
}

}  // namespace print
