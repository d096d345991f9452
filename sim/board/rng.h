// The hardware random generator: a control word whose bit 0 runs it, and a
// data word that gives a fresh 32-bit value on every read while it runs. The
// values come from a fixed-seed generator, so that runs repeat.
#pragma once

#include <cstdint>
#include <vector>

#include "bus.h"
#include "nimo_hal/chip/rng.h"

namespace sim::board {

class RandomGenerator : public Device {
public:
    static constexpr uint32_t kBase = HWRNG_CTRL;
    static constexpr uint32_t kSize = HWRNG_DATA + 4 - kBase;

    RandomGenerator();
    uint32_t read(uint32_t offset) override;
    void write(uint32_t offset, uint32_t value) override;
    void reset() override;
    bool running() const { return (ctrl_ & HWRNG_CTRL_ENABLE) != 0; }
    // Every value handed out since reset, in order.
    const std::vector<uint32_t>& delivered() const { return delivered_; }

private:
    uint32_t next();
    uint32_t ctrl_ = 0;
    uint32_t state_ = 0;
    std::vector<uint32_t> delivered_;
};

}  // namespace sim::board
