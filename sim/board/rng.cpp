#include "rng.h"

namespace sim::board {

namespace {

constexpr uint32_t kCtrl = HWRNG_CTRL - RandomGenerator::kBase;
constexpr uint32_t kData = HWRNG_DATA - RandomGenerator::kBase;
constexpr uint32_t kSeed = 0x9E3779B9;

}  // namespace

RandomGenerator::RandomGenerator() {
    reset();
}

uint32_t RandomGenerator::next() {
    // xorshift32
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
}

uint32_t RandomGenerator::read(uint32_t offset) {
    if(offset == kCtrl) return ctrl_;
    if(offset != kData || !running()) return 0;
    uint32_t value = next();
    delivered_.push_back(value);
    return value;
}

void RandomGenerator::write(uint32_t offset, uint32_t value) {
    if(offset == kCtrl) ctrl_ = value;
}

void RandomGenerator::reset() {
    ctrl_ = 0;
    state_ = kSeed;
    delivered_.clear();
}

}  // namespace sim::board
