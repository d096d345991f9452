// The hardware random generator: a control word whose bit 0 runs it, and a
// data word that gives a fresh 32-bit value on every read while it runs. The
// values come from a fixed-seed generator, so that runs repeat.
#pragma once

#include <cstdint>
#include <vector>

#include "bus.h"

namespace sim::board {

class RandomGenerator : public Device {
public:
    static constexpr uint32_t kBase = 0x45090000;
    static constexpr uint32_t kSize = 0x8;
    uint32_t read(uint32_t offset) override;
    void write(uint32_t offset, uint32_t value) override;
    void reset() override;
    bool running() const { return (ctrl_ & 1u) != 0; }
    // Every value handed out since reset, in order.
    const std::vector<uint32_t>& delivered() const { return delivered_; }

private:
    uint32_t next();
    uint32_t ctrl_ = 0;
    uint32_t state_ = 0;
    std::vector<uint32_t> delivered_;
};

RandomGenerator& random_generator();
void map_random_generator();

}  // namespace sim::board
