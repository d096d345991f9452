// A carry can run through a tail of nines up to a new leading digit. Rather
// than buffering digits, a first pass finds where it stops, and the second
// pass reads the digits afresh.
#include "print/rounded_digits.h"

#include <limits.h>

namespace print {

RoundedDigits::RoundedDigits(double magnitude, int first, int last)
    : expansion_(magnitude), first_(first), carry_position_(INT_MIN), lowest_nonzero_(INT_MAX) {
    int lowest_non_nine = INT_MIN;
    int last_digit = 0;
    for(int position = first; position >= last; position--) {
        last_digit = expansion_.digit(position);
        if(last_digit != 9) lowest_non_nine = position;
        if(last_digit != 0) lowest_nonzero_ = position;
    }
    int next = expansion_.digit(last - 1);
    bool round_up = next > 5 || (next == 5 && (expansion_.rest_is_nonzero() || last_digit % 2 != 0));
    if(round_up) {
        carry_position_ = lowest_non_nine != INT_MIN ? lowest_non_nine : first + 1;
        lowest_nonzero_ = carry_position_;
        if(carry_position_ > first_) first_ = carry_position_;
    }
    expansion_.start(magnitude);
}

int RoundedDigits::digit(int position) {
    if(position < carry_position_) return 0;
    int digit = expansion_.digit(position);
    return position == carry_position_ ? digit + 1 : digit;
}

}  // namespace print
