// The engine: reads each directive, fetches its argument and
// hands it to the conversion.
#include "print/print.h"

#include <limits.h>
#include <stdint.h>

#include <type_traits>

#include "print/conversions.h"

namespace print {
namespace {

// The size named by the length modifier. It selects the type va_arg reads, which must match what
// the caller passed or the arguments after it are misread.
enum class Length { Default, Char, Short, Long, LongLong, Max, Size, Ptrdiff };

// va_list may be an array type; wrapped, helpers can take it by reference.
struct Arguments {
    // The helpers share this one list, so each read moves on to the argument the next one gets.
    va_list list;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// False when the number exceeds INT_MAX.
bool parse_number(const char*& format, int& value) {
    // With no digits the result is 0 and the call succeeds, so an absent width reads as 0.
    value = 0;
    for(; is_digit(*format); format++) {
        int digit = *format - '0';
        // Tested before multiplying, so the int cannot overflow. With a 32-bit int, 214748364
        // followed by 7 passes and gives INT_MAX, while a following 8 lowers the limit to
        // 214748363 and is refused.
        if(value > (INT_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    return true;
}

// Flags may come in any order and repeat. A '0' here is a flag and is consumed, so the width that
// follows starts with another digit.
void parse_flags(const char*& format, Directive& directive) {
    for(;; format++) {
        switch(*format) {
            case '-': directive.left = true; break;
            case '+': directive.plus = true; break;
            case ' ': directive.space = true; break;
            case '#': directive.alternate = true; break;
            case '0': directive.zero = true; break;
            default: return;
        }
    }
}

// A negative width from the arguments means left alignment.
bool parse_width(const char*& format, Arguments& args, Directive& directive) {
    int width = 0;
    if(*format == '*') {
        format++;
        width = va_arg(args.list, int);
        // INT_MIN has no positive counterpart, so the negation below would overflow.
        if(width == INT_MIN) return false;
        if(width < 0) {
            directive.left = true;
            width = -width;
        }
    } else if(!parse_number(format, width)) {
        return false;
    }
    directive.width = static_cast<size_t>(width);
    return true;
}

// A negative precision from the arguments counts as none.
bool parse_precision(const char*& format, Arguments& args, Directive& directive) {
    // Without a point the precision keeps its -1, which the conversions tell apart from an
    // explicit 0.
    if(*format != '.') return true;
    format++;
    if(*format == '*') {
        format++;
        int precision = va_arg(args.list, int);
        directive.precision = precision < 0 ? -1 : precision;
        return true;
    }
    // A point with no digits after it means precision 0, because parse_number clears the value
    // first: %.f prints no decimals.
    return parse_number(format, directive.precision);
}

// Looks at a second letter only after the first has matched, so it does not read past the
// terminator. A format ending in a modifier leaves the terminator as the conversion, which convert
// refuses.
Length parse_length(const char*& format) {
    switch(*format) {
        case 'h':
            format++;
            if(*format != 'h') return Length::Short;
            format++;
            return Length::Char;
        case 'l':
            format++;
            if(*format != 'l') return Length::Long;
            format++;
            return Length::LongLong;
        case 'j': format++; return Length::Max;
        case 'z': format++; return Length::Size;
        case 't': format++; return Length::Ptrdiff;
        default: return Length::Default;
    }
}

intmax_t signed_argument(Arguments& args, Length length) {
    switch(length) {
        // Variadic arguments narrower than int arrive promoted, so an int is read and then cut
        // down: %hhd of 300 prints 44.
        case Length::Char: return static_cast<signed char>(va_arg(args.list, int));
        case Length::Short: return static_cast<short>(va_arg(args.list, int));
        case Length::Long: return va_arg(args.list, long);
        case Length::LongLong: return va_arg(args.list, long long);
        case Length::Max: return va_arg(args.list, intmax_t);
        case Length::Size: return va_arg(args.list, std::make_signed_t<size_t>);
        case Length::Ptrdiff: return va_arg(args.list, ptrdiff_t);
        case Length::Default: break;
    }
    return va_arg(args.list, int);
}

// Mirrors signed_argument with the unsigned types, so the value is zero-extended: %hhu of -1
// prints 255, not the widest integer.
uintmax_t unsigned_argument(Arguments& args, Length length) {
    switch(length) {
        case Length::Char: return static_cast<unsigned char>(va_arg(args.list, unsigned));
        case Length::Short: return static_cast<unsigned short>(va_arg(args.list, unsigned));
        case Length::Long: return va_arg(args.list, unsigned long);
        case Length::LongLong: return va_arg(args.list, unsigned long long);
        case Length::Max: return va_arg(args.list, uintmax_t);
        case Length::Size: return va_arg(args.list, size_t);
        case Length::Ptrdiff: return va_arg(args.list, std::make_unsigned_t<ptrdiff_t>);
        case Length::Default: break;
    }
    return va_arg(args.list, unsigned);
}

// False for a conversion this engine does not know.
bool convert(Output& out, const Directive& directive, Length length, Arguments& args) {
    // Each known conversion except '%' takes exactly one argument, which keeps the list in step
    // with the format. Length modifiers matter only to the integer conversions.
    switch(directive.conversion) {
        case 'd':
        case 'i': convert_signed(out, directive, signed_argument(args, length)); return true;
        case 'u': convert_unsigned(out, directive, unsigned_argument(args, length), 10); return true;
        case 'x':
        case 'X': convert_unsigned(out, directive, unsigned_argument(args, length), 16); return true;
        case 'o': convert_unsigned(out, directive, unsigned_argument(args, length), 8); return true;
        case 'b': convert_unsigned(out, directive, unsigned_argument(args, length), 2); return true;
        case 'c': convert_char(out, directive, static_cast<char>(va_arg(args.list, int))); return true;
        case 's': convert_text(out, directive, va_arg(args.list, const char*)); return true;
        case 'p': convert_pointer(out, directive, va_arg(args.list, const void*)); return true;
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        // A float argument is promoted to double by the call, so one read serves both.
        case 'G': convert_float(out, directive, va_arg(args.list, double)); return true;
        // Written straight out: flags, width and precision do not apply, and no argument is
        // consumed.
        case '%': out.put('%'); return true;
        // The terminator also ends up here, which is how a lone % at the end of the format is
        // refused.
        default: return false;
    }
}

// `format` points past the '%'; on success it is left past the conversion.
bool format_one(Output& out, const char*& format, Arguments& args) {
    // A new directive each time, so no flag, width or precision carries over from the one before.
    Directive directive;
    parse_flags(format, directive);
    // The width is parsed first because in %*.*f its argument comes before the precision's.
    if(!parse_width(format, args, directive) || !parse_precision(format, args, directive)) return false;
    Length length = parse_length(format);
    directive.conversion = *format;
    if(!convert(out, directive, length, args)) return false;
    format++;
    return true;
}

int format_all(Output& out, const char* format, Arguments& args) {
    while(*format != 0) {
        if(*format != '%') {
            out.put(*format++);
            continue;
        }
        format++;
        // Characters already passed to the output function stay written; only the return value
        // reports the failure.
        if(!format_one(out, format, args)) return -1;
    }
    // The count is checked only at the end, so a text too long for an int is written in full
    // before -1 is returned.
    return out.count() > INT_MAX ? -1 : static_cast<int>(out.count());
}

}  // namespace
}  // namespace print

extern "C" int print_vformat(PrintPutChar put, void* context, const char* format, va_list args) {
    print::Output out(put, context);
    print::Arguments arguments;
    // As a parameter, an array-type va_list has become a pointer and cannot initialise the member,
    // so it is copied. The copy needs its own va_end, which is why the result is held until after
    // it.
    va_copy(arguments.list, args);
    int result = print::format_all(out, format, arguments);
    va_end(arguments.list);
    return result;
}
