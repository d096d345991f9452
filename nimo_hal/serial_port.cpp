// The serial ports' resources and driver state; bringing a port up and down.
#include "nimo/core/check.h"
#include "nimo_hal/chip/irq.h"
#include "nimo_hal/dma.h"
#include "nimo_hal/serial_i.h"

namespace nimo_hal_serial {

// Zero-initialised, so each port starts down with no callbacks.
NimoHalSerial ports[NimoHalSerialIdMax];

// Indexed by port id. In each row the receive channel (peripheral as source) comes before the
// transmit channel.
const NimoHalSerialResources nimo_hal_serial_resources[NimoHalSerialIdMax] = {
    {uart::USART0_BASE, NimoHalDmaChannelSrcUsart0, NimoHalDmaChannelDstUsart0, USART0_IRQn},
    {uart::UART1_BASE, NimoHalDmaChannelSrcUart1, NimoHalDmaChannelDstUart1, UART1_IRQn},
    {uart::ULP_UART_BASE, kNoDmaChannel, kNoDmaChannel, ULPSS_UART_IRQn},
};

// Checks the handle and its id but not whether the port is up, so callbacks can be set before
// initialisation.
NimoHalSerial& port_of(const NimoHalSerialHandle* handle) {
    nimo_check(handle != nullptr);
    nimo_check(handle->id < NimoHalSerialIdMax);
    return ports[handle->id];
}

RegAddress reg(const NimoHalSerialHandle* handle, uint32_t offset) {
    nimo_check(handle != nullptr);
    nimo_check(handle->id < NimoHalSerialIdMax);
    return nimo_hal_serial_resources[handle->id].periph + offset;
}

bool port_is_up(NimoHalSerialId id) {
    return ports[id].handle != nullptr;
}

}  // namespace nimo_hal_serial

using namespace nimo_hal_serial;

extern "C" {

void nimo_hal_serial_init(NimoHalSerialHandle* handle, uint32_t baud) {
    nimo_check(handle != nullptr);
    nimo_check(handle->id < NimoHalSerialIdMax, "Invalid serial id");
    NimoHalSerial& port = ports[handle->id];
    // One handle at a time: a second init without a deinit between stops here.
    nimo_check(port.handle == nullptr);
    port.handle = handle;
    // Clocks come on before the first register access in nimo_hal_serial_set_baud_rate.
    enable_clocks(handle->id);
    select_serial_clock(handle->id);
    configure_pins(handle->id);
    nimo_hal_serial_set_baud_rate(handle, baud);
    nimo_hal_serial_enable_fifo(handle);
    nimo_hal_serial_set_hw_flow_control(handle, NimoHalSerialHwFlowControlNone);
    // Must follow nimo_hal_serial_enable_fifo: the clear writes the stored fcr plus the reset
    // bits, and an older fcr would switch the FIFOs off again.
    nimo_hal_serial_clear(handle, NimoHalSerialDirectionTxRx);
}

void nimo_hal_serial_deinit(NimoHalSerialHandle* handle) {
    NimoHalSerial& port = port_of(handle);
    // Writes FCR, so it has to come before the clocks go off.
    nimo_hal_serial_disable_fifo(handle);
    disable_clocks(handle->id);
    port.handle = nullptr;
}

}  // extern "C"
