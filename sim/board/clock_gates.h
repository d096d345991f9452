// The chip's clock blocks as the firmware programs them: the three gate
// register pairs of the M4 clock block (a SET and a CLR word each, both
// reading back the gates that are on), the ULP clock register, and the single
// words of the reference clock settings.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "bus.h"
#include "plain_registers.h"

namespace sim::board {

class ClockGates : public Device {
public:
    static constexpr uint32_t kBase = 0x46000000;
    static constexpr uint32_t kSize = 0x18;
    uint32_t read(uint32_t offset) override;
    void write(uint32_t offset, uint32_t value) override;
    void reset() override;
    // Gates that are on in pair 0, 1 or 2.
    uint32_t enabled(unsigned pair) const { return enabled_.at(pair); }

private:
    std::array<uint32_t, 3> enabled_{};
};

struct ClockBlocks {
    ClockGates gates;
    std::vector<std::pair<uint32_t, std::unique_ptr<PlainRegisters>>> words;  // by address
};

// The ULP clock register and the reference-setting words, one word each.
inline constexpr uint32_t kClockWords[] = {0x24041400, 0x20280024, 0x46008018, 0x46008044, 0x24048120};

ClockBlocks& clock_blocks();
void map_clock_blocks();

}  // namespace sim::board
