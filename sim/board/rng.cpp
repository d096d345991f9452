/*
 * Produces random words from a 64-bit state that moves one step for each data word read while the
 * generator runs, and keeps the latest ones in a ring. use_seed() merely stores its choice;
 * reset() applies it and also clears the control word, so the generator must be enabled again
 * afterwards.
 */
#include "rng.h"

#include <random>

namespace sim::board {

namespace {

constexpr uint32_t kCtrl = HWRNG_CTRL - RandomGenerator::kBase;
constexpr uint32_t kData = HWRNG_DATA - RandomGenerator::kBase;

uint64_t host_entropy() {
    std::random_device device;
    return (uint64_t{device()} << 32) | device();
}

}  // namespace

RandomGenerator::RandomGenerator() {
    reset();
}

// splitmix64: every 64-bit seed, zero included, gives a full-period stream.
uint32_t RandomGenerator::next() {
    state_ += 0x9E3779B97F4A7C15;
    uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
    return static_cast<uint32_t>((z ^ (z >> 31)) >> 32);
}

uint32_t RandomGenerator::read(uint32_t offset) {
    if(offset == kCtrl) return ctrl_;
    // Reads while stopped give 0 without moving the state, so they do not alter a seeded sequence.
    if(offset != kData || !running()) return 0;
    uint32_t value = next();
    recent_[delivered_count_ % kRecent] = value;
    delivered_count_++;
    return value;
}

void RandomGenerator::write(uint32_t offset, uint32_t value) {
    if(offset == kCtrl) ctrl_ = value;
}

void RandomGenerator::reset() {
    ctrl_ = 0;
    state_ = seed_ ? *seed_ : host_entropy();
    delivered_count_ = 0;
}

void RandomGenerator::use_seed(std::optional<uint64_t> seed) {
    seed_ = seed;
}

std::vector<uint32_t> RandomGenerator::recent() const {
    size_t kept = delivered_count_ < kRecent ? static_cast<size_t>(delivered_count_) : kRecent;
    std::vector<uint32_t> values;
    // After 70 values, i runs from 6 to 69: slots 6 to 63, then 0 to 5, oldest first.
    for(uint64_t i = delivered_count_ - kept; i < delivered_count_; i++) values.push_back(recent_[i % kRecent]);
    return values;
}

}  // namespace sim::board
