/*
 * Models gate pairs whose SET and CLR words act on one stored value, and maps them with the
 * single-word clock settings.
 */
#include "clock_gates.h"

namespace sim::board {

namespace {

constexpr uint32_t kPairBytes = M4_CLK_ENABLE_SET_REG2 - M4_CLK_ENABLE_SET_REG1;
constexpr uint32_t kClearOffset = M4_CLK_ENABLE_CLR_REG1 - M4_CLK_ENABLE_SET_REG1;

}  // namespace

uint32_t ClockGates::read(uint32_t offset) {
    // Both words of a pair divide to the same index, so either reads back the gates that are on.
    return enabled_.at(offset / kPairBytes);
}

void ClockGates::write(uint32_t offset, uint32_t value) {
    uint32_t& gates = enabled_.at(offset / kPairBytes);
    // Writing 0x2 to the CLR word turns off gate 1 alone; zero bits change nothing.
    if(offset % kPairBytes == kClearOffset) {
        gates &= ~value;
    } else {
        gates |= value;
    }
}

void ClockGates::reset() {
    enabled_.fill(0);
}

ClockBlocks::ClockBlocks() {
    for(uint32_t address : kClockWords) words.emplace_back(address, std::make_unique<PlainRegisters>(1));
}

void ClockBlocks::map() {
    board::map(ClockGates::kBase, ClockGates::kSize, &gates, "M4 clock gates");
    for(auto& [address, word] : words) board::map(address, 4, word.get(), "clock setting");
}

}  // namespace sim::board
