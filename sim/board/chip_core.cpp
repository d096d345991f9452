/*
 * Links the cycle counter to the debug block and maps the core, clock and random-generator blocks.
 */
#include "chip_core.h"

namespace sim::board {

ChipCore::ChipCore() {
    // debug already holds a reference to dwt; without this link back the counter would never run.
    dwt.attach(debug);
}

void ChipCore::map() {
    board::map(SysTickTimer::kBase, SysTickTimer::kSize, &systick, "SysTick");
    board::map(Nvic::kBase, Nvic::kSize, &nvic, "NVIC");
    board::map(SystemControlBlock::kBase, SystemControlBlock::kSize, &scb, "SCB");
    board::map(CoreDebug::kBase, CoreDebug::kSize, &debug, "CoreDebug");
    board::map(Dwt::kBase, Dwt::kSize, &dwt, "DWT");
    clocks.map();
    board::map(RandomGenerator::kBase, RandomGenerator::kSize, &rng, "HWRNG");
}

}  // namespace sim::board
