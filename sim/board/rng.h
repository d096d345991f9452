// The hardware random generator: a control word whose bit 0 runs it, and a
// data word that gives a fresh 32-bit value on every read while it runs.
// Each reset (each boot of the chip) reseeds it: from the host's entropy, as
// a real generator never repeats itself across boots, or from a fixed seed
// for runs that must repeat. A newly built model uses a fixed seed, so that
// unit tests are deterministic.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "bus.h"
#include "nimo_hal/chip/rng.h"

namespace sim::board {

class RandomGenerator : public Device {
public:
    static constexpr uint32_t kBase = HWRNG_CTRL;
    static constexpr uint32_t kSize = HWRNG_DATA + 4 - kBase;
    static constexpr uint64_t kDefaultSeed = 0x9E3779B97F4A7C15;
    // How many of the latest values recent() keeps.
    static constexpr size_t kRecent = 64;

    RandomGenerator();
    uint32_t read(uint32_t offset) override;
    void write(uint32_t offset, uint32_t value) override;
    void reset() override;

    // From the next reset on: this seed at every reset, or, with none, fresh
    // host entropy at every reset.
    void use_seed(std::optional<uint64_t> seed);
    bool running() const { return (ctrl_ & HWRNG_CTRL_ENABLE) != 0; }
    // Values handed out since reset.
    uint64_t delivered_count() const { return delivered_count_; }
    // The latest values handed out since reset (at most kRecent), oldest first.
    std::vector<uint32_t> recent() const;

private:
    uint32_t next();

    std::optional<uint64_t> seed_ = kDefaultSeed;
    uint32_t ctrl_ = 0;
    uint64_t state_ = 0;
    uint64_t delivered_count_ = 0;
    std::array<uint32_t, kRecent> recent_{};
};

}  // namespace sim::board
