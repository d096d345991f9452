// A block of plain read-write words: registers whose meaning is the chip's
// and that the firmware only sets up.
#pragma once

#include <algorithm>
#include <vector>

#include "bus.h"

namespace sim::board {

class PlainRegisters : public Device {
public:
    explicit PlainRegisters(uint32_t words) : words_(words) {}
    uint32_t read(uint32_t offset) override { return words_.at(offset / 4); }
    void write(uint32_t offset, uint32_t value) override { words_.at(offset / 4) = value; }
    void reset() override { std::fill(words_.begin(), words_.end(), 0u); }

private:
    std::vector<uint32_t> words_;
};

}  // namespace sim::board
