// The serial ports' bus clocks and serial clocks.
#include "nimo_hal/bus.h"
#include "nimo_hal/serial_i.h"

namespace {

constexpr size_t kMaxGates = 3;

// The count ends the loops over gates; an unused entry is merely zero-initialised and is no end
// marker.
struct PortClocks {
    NimoHalBus gates[kMaxGates];
    size_t count;
};

// Indexed by NimoHalSerialId, so the rows must stay in the order Usart0, Uart1, Ulpuart.
constexpr PortClocks kPortClocks[NimoHalSerialIdMax] = {
    {{NimoHalBusUSART1_PCLK, NimoHalBusUSART1_SCLK}, 2},
    {{NimoHalBusUSART2_PCLK, NimoHalBusUSART2_SCLK}, 2},
    {{NimoHalBusUlpPCLK_UART, NimoHalBusUlpSCLK_UART, NimoHalBusULPSS_CLK}, 3},
};

struct ClockSelect {
    RegAddress config;
    uint32_t selection;
    uint32_t switch_done;  // acknowledge bit in CLK_SWITCH_STATUS; 0: none to wait for
};

// Same row order as kPortClocks.
constexpr ClockSelect kClockSelect[NimoHalSerialIdMax] = {
    {uart::USART0_CLK_CONFIG, uart::CLK_SEL_SOC, uart::CLK_SWITCH_USART0},
    {uart::UART1_CLK_CONFIG, uart::CLK_SEL_SOC, uart::CLK_SWITCH_UART1},
    {uart::ULP_UART_CLK_CONFIG, uart::CLK_SEL_ULP_UART, 0},
};

}  // namespace

namespace nimo_hal_serial {

// The divider is set only once the port runs from the new clock.
void select_serial_clock(NimoHalSerialId id) {
    // There is no range check here: NimoHalSerialIdMax would read past the table.
    const ClockSelect& select = kClockSelect[id];
    reg_write_field(select.config, uart::CLK_SEL_MASK, uart::CLK_SEL_SHIFT, select.selection);
    // The ULP UART has no acknowledge bit, so it leaves here with its divider field untouched.
    if(select.switch_done == 0) return;
    // Polls without a time limit; the bit tested belongs to this port alone, so another port's
    // switch cannot end the wait.
    while(!(reg_read(uart::CLK_SWITCH_STATUS) & select.switch_done)) {
    }
    reg_write_field(select.config, uart::CLK_DIV_MASK, uart::CLK_DIV_SHIFT, 0);
}

void enable_clocks(NimoHalSerialId id) {
    const PortClocks& clocks = kPortClocks[id];
    // Usart0 and Uart1 turn on two gates each, the ULP UART three.
    for(size_t index = 0; index < clocks.count; index++) nimo_hal_bus_enable(clocks.gates[index]);
}

void disable_clocks(NimoHalSerialId id) {
    const PortClocks& clocks = kPortClocks[id];
    for(size_t index = 0; index < clocks.count; index++) nimo_hal_bus_disable(clocks.gates[index]);
}

}  // namespace nimo_hal_serial
