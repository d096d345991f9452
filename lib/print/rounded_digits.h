// The digits of a double between two positions, rounded to nearest with ties
// to even at the lower one, as the C library prints them.
#pragma once

#include "print/decimal_expansion.h"

namespace print {

class RoundedDigits {
public:
    // `first` is at or above the leading digit of `magnitude`, and not below `last`.
    RoundedDigits(double magnitude, int first, int last);

    // One above the `first` asked when the rounding carried out of it (9.99 to 10.0).
    int first() const { return first_; }
    // The lowest non-zero digit after rounding; INT_MAX when every digit is zero.
    int lowest_nonzero() const { return lowest_nonzero_; }
    // Positions from first() down, in strictly decreasing order.
    int digit(int position);

private:
    DecimalExpansion expansion_;
    int first_;
    int carry_position_;  // the rounding adds one here and clears what is below
    int lowest_nonzero_;
};

}  // namespace print
