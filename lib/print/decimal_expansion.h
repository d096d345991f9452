// The exact decimal digits of a double, read from the most significant
// position down. Position k is the digit worth 10^k: 0 is the units, -1 the
// first digit after the point.
#pragma once

#include <stdint.h>

namespace print {

class DecimalExpansion {
public:
    // `magnitude` is finite and not negative.
    explicit DecimalExpansion(double magnitude) { start(magnitude); }
    DecimalExpansion() = default;

    // Starts over with the digits of `magnitude`.
    void start(double magnitude);

    // Position of the leading non-zero digit; 0 for zero.
    static int leading_position(double magnitude);

    // Positions are asked in strictly decreasing order.
    int digit(int position);
    // Whether a non-zero digit follows the position asked last.
    bool rest_is_nonzero() const;

private:
    void set_integer(uint64_t value);
    void multiply_integer(uint32_t factor);
    void set_fraction(uint64_t bits, int shift);
    bool fraction_is_zero() const;
    int next_fraction_digit();
    uint32_t* fraction() { return limbs_ + kFractionOffset; }
    const uint32_t* fraction() const { return limbs_ + kFractionOffset; }

    // A double below 2^1024 has at most 309 integer digits: 35 chunks of nine.
    // A fraction needs up to 1074 bits (34 words), and then the integer part is
    // below 2^53 and needs 2 chunks; the two share one array.
    static constexpr int kChunkDigits = 9;
    static constexpr uint32_t kChunkBase = 1000000000;
    static constexpr int kFractionOffset = 2;
    static constexpr int kLimbs = 36;

    uint32_t limbs_[kLimbs];
    int chunk_count_ = 0;        // integer part, base 10^9, least significant first
    int fraction_words_ = 0;     // fraction: a binary number of this many words over 2^(32 * words)
    int fraction_position_ = 0;  // position of the last fraction digit produced; 0 before the first
    int asked_ = 0;
};

}  // namespace print
