/*
 * Makes one shared set of core peripherals on first use and maps it on the bus.
 */
#include "core_peripherals.h"

namespace sim::board {

CorePeripherals& core_peripherals() {
    static auto* peripherals = [] {
        auto* made = new CorePeripherals;
        // The counter checks the debug block's trace enable; unattached, it would stand still.
        made->dwt.attach(made->debug);
        return made;
    }();
    return *peripherals;
}

void map_core_peripherals() {
    CorePeripherals& core = core_peripherals();
    map(SysTickTimer::kBase, SysTickTimer::kSize, &core.systick, "SysTick");
    map(Nvic::kBase, Nvic::kSize, &core.nvic, "NVIC");
    map(SystemControlBlock::kBase, SystemControlBlock::kSize, &core.scb, "SCB");
    map(CoreDebug::kBase, CoreDebug::kSize, &core.debug, "CoreDebug");
    map(Dwt::kBase, Dwt::kSize, &core.dwt, "DWT");
}

}  // namespace sim::board
