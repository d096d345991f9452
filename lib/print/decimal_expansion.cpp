// Exact digits, so that printed values round as the C library's do: a double
// is an integer mantissa times a power of two, whose decimal expansion ends.
#include "print/decimal_expansion.h"

#include <limits.h>
#include <string.h>

namespace print {
namespace {

constexpr uint32_t kPowersOfTen[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
constexpr int kMantissaBits = 52;
constexpr int kExponentMask = 0x7FF;
// Exponent of the mantissa read as an integer: value = mantissa × 2^(biased - 1075).
constexpr int kIntegerExponentBias = 1075;
// 10^9 × 2^29 plus a carry still fits 64 bits.
constexpr int kMaxDoublingStep = 29;

int decimal_length(uint32_t value) {
    int length = 1;
    while(length < 9 && value >= kPowersOfTen[length]) length++;
    return length;
}

}  // namespace

void DecimalExpansion::start(double magnitude) {
    uint64_t bits;
    memcpy(&bits, &magnitude, sizeof bits);
    uint64_t mantissa = bits & ((uint64_t{1} << kMantissaBits) - 1);
    int biased = static_cast<int>(bits >> kMantissaBits) & kExponentMask;
    // Subnormals share the smallest normal exponent, without the implicit bit.
    if(biased != 0) {
        mantissa |= uint64_t{1} << kMantissaBits;
    } else {
        biased = 1;
    }
    int exponent = biased - kIntegerExponentBias;
    // Fewer fraction bits mean fewer words to multiply per digit.
    while(mantissa != 0 && (mantissa & 1) == 0 && exponent < 0) {
        mantissa >>= 1;
        exponent++;
    }
    fraction_words_ = 0;
    fraction_position_ = 0;
    asked_ = INT_MAX;
    if(exponent >= 0 || mantissa == 0) {
        set_integer(mantissa);
        for(; exponent > 0; exponent -= kMaxDoublingStep) {
            int step = exponent < kMaxDoublingStep ? exponent : kMaxDoublingStep;
            multiply_integer(uint32_t{1} << step);
        }
        return;
    }
    int shift = -exponent;
    set_integer(shift < 64 ? mantissa >> shift : 0);
    set_fraction(shift < 64 ? mantissa & ((uint64_t{1} << shift) - 1) : mantissa, shift);
}

void DecimalExpansion::set_integer(uint64_t value) {
    chunk_count_ = 0;
    for(; value != 0; value /= kChunkBase) limbs_[chunk_count_++] = static_cast<uint32_t>(value % kChunkBase);
}

void DecimalExpansion::multiply_integer(uint32_t factor) {
    uint64_t carry = 0;
    for(int i = 0; i < chunk_count_; i++) {
        uint64_t product = uint64_t{limbs_[i]} * factor + carry;
        limbs_[i] = static_cast<uint32_t>(product % kChunkBase);
        carry = product / kChunkBase;
    }
    for(; carry != 0; carry /= kChunkBase) limbs_[chunk_count_++] = static_cast<uint32_t>(carry % kChunkBase);
}

// The fraction is bits / 2^shift; stored left-aligned to whole words.
void DecimalExpansion::set_fraction(uint64_t bits, int shift) {
    fraction_words_ = (shift + 31) / 32;
    int align = fraction_words_ * 32 - shift;
    uint32_t* words = fraction();
    for(int i = 0; i < fraction_words_; i++) {
        int low_bit = 32 * i - align;  // the bit of `bits` that lands on bit 0 of word i
        uint64_t word = low_bit < 0 ? bits << align : (low_bit < 64 ? bits >> low_bit : 0);
        words[i] = static_cast<uint32_t>(word);
    }
}

bool DecimalExpansion::fraction_is_zero() const {
    const uint32_t* words = fraction();
    for(int i = 0; i < fraction_words_; i++) {
        if(words[i] != 0) return false;
    }
    return true;
}

// Times ten: what overflows the words is the next digit.
int DecimalExpansion::next_fraction_digit() {
    uint32_t* words = fraction();
    uint64_t carry = 0;
    for(int i = 0; i < fraction_words_; i++) {
        uint64_t product = uint64_t{words[i]} * 10 + carry;
        words[i] = static_cast<uint32_t>(product);
        carry = product >> 32;
    }
    fraction_position_--;
    return static_cast<int>(carry);
}

int DecimalExpansion::leading_position(double magnitude) {
    DecimalExpansion expansion(magnitude);
    if(expansion.chunk_count_ > 0) {
        int top = expansion.chunk_count_ - 1;
        return top * kChunkDigits + decimal_length(expansion.limbs_[top]) - 1;
    }
    while(!expansion.fraction_is_zero()) {
        if(expansion.next_fraction_digit() != 0) return expansion.fraction_position_;
    }
    return 0;
}

int DecimalExpansion::digit(int position) {
    asked_ = position;
    if(position >= 0) {
        int chunk = position / kChunkDigits;
        if(chunk >= chunk_count_) return 0;
        return static_cast<int>(limbs_[chunk] / kPowersOfTen[position % kChunkDigits] % 10);
    }
    int digit = 0;
    while(fraction_position_ > position) digit = next_fraction_digit();
    return digit;
}

bool DecimalExpansion::rest_is_nonzero() const {
    // Until a fraction digit is asked, the fraction is whole; after, it is what follows.
    if(!fraction_is_zero()) return true;
    if(asked_ <= 0) return false;
    int chunk = asked_ / kChunkDigits;
    for(int i = 0; i < chunk && i < chunk_count_; i++) {
        if(limbs_[i] != 0) return true;
    }
    return chunk < chunk_count_ && limbs_[chunk] % kPowersOfTen[asked_ % kChunkDigits] != 0;
}

}  // namespace print
