#include "clock_gates.h"

namespace sim::board {

namespace {

constexpr uint32_t kPairBytes = 8;
constexpr uint32_t kClearOffset = 4;

}  // namespace

uint32_t ClockGates::read(uint32_t offset) {
    return enabled_.at(offset / kPairBytes);
}

void ClockGates::write(uint32_t offset, uint32_t value) {
    uint32_t& gates = enabled_.at(offset / kPairBytes);
    if(offset % kPairBytes == kClearOffset) {
        gates &= ~value;
    } else {
        gates |= value;
    }
}

void ClockGates::reset() {
    enabled_.fill(0);
}

ClockBlocks& clock_blocks() {
    static auto* blocks = [] {
        auto* made = new ClockBlocks;
        for(uint32_t address : kClockWords) made->words.emplace_back(address, std::make_unique<PlainRegisters>(1));
        return made;
    }();
    return *blocks;
}

void map_clock_blocks() {
    ClockBlocks& blocks = clock_blocks();
    map(ClockGates::kBase, ClockGates::kSize, &blocks.gates, "M4 clock gates");
    for(auto& [address, word] : blocks.words) map(address, 4, word.get(), "clock setting");
}

}  // namespace sim::board
