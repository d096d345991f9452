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
#include "nimo_hal/chip/clock.h"
#include "plain_registers.h"

namespace sim::board {

class ClockGates : public Device {
public:
    static constexpr uint32_t kBase = M4_CLK_ENABLE_SET_REG1;
    static constexpr uint32_t kSize = M4_CLK_ENABLE_CLR_REG3 + 4 - kBase;
    uint32_t read(uint32_t offset) override;
    void write(uint32_t offset, uint32_t value) override;
    void reset() override;
    // Gates that are on in pair 0, 1 or 2.
    uint32_t enabled(unsigned pair) const { return enabled_.at(pair); }

private:
    std::array<uint32_t, 3> enabled_{};
};

struct ClockBlocks {
    ClockBlocks();
    void map();

    ClockGates gates;
    std::vector<std::pair<uint32_t, std::unique_ptr<PlainRegisters>>> words;  // by address
};

// The ULP clock register and the reference-setting words, one word each.
inline constexpr uint32_t kClockWords[] = {ULP_CLK_ENABLE_REG, CLOCK_REF_REG_20280024, CLOCK_REF_REG_46008018,
                                           CLOCK_REF_REG_46008044, CLOCK_REF_REG_24048120};

}  // namespace sim::board
