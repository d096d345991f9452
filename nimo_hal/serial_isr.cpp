// The serial ports' interrupts: receive events for the ports' receive callbacks.
#include "cortex_m.h"
#include "nimo/core/check.h"
#include "nimo_hal/vectors.h"
#include "nimo_hal/serial_i.h"

namespace {

using namespace nimo_hal_serial;

// Errors are combined, so an overrun together with a break gives one event with both bits. Reading
// LSR also clears its error bits, so they must all be taken from this single read.
NimoHalSerialRxEvent line_status_event(RegAddress periph) {
    uint32_t lsr = reg_read(periph + uart::LSR);
    uint32_t event = 0;
    if(lsr & uart::LSR_OE) event |= NimoHalSerialRxEventOverrunError;
    if(lsr & uart::LSR_FE) event |= NimoHalSerialRxEventFrameError;
    if(lsr & uart::LSR_BI) event |= NimoHalSerialRxEventBreak;
    return NimoHalSerialRxEvent(event);
}

NimoHalSerialRxEvent rx_event(RegAddress periph, uint32_t interrupt_id) {
    switch(interrupt_id) {
    case uart::IIR_IID_RX_DATA:
        return NimoHalSerialRxEventData;
    case uart::IIR_IID_CHAR_TIMEOUT:
        return NimoHalSerialRxEventIdle;
    case uart::IIR_IID_LINE_STATUS:
        return line_status_event(periph);
    // Only receive causes are served; enabling another source, such as transmitter empty, would
    // end here.
    default:
        nimo_crash(NIMO_CRASH_CODE_CHECK);
    }
}

// Reads IIR again after each callback, so one entry serves several causes. The callback must read
// the received bytes, or the same cause stays pending and the loop does not end.
void port_isr(NimoHalSerialId id) {
    RegAddress periph = nimo_hal_serial_resources[id].periph;
    for(;;) {
        uint32_t interrupt_id = reg_read(periph + uart::IIR) & uart::IIR_IID_MASK;
        if(interrupt_id == uart::IIR_IID_NONE) return;
        NimoHalSerialRxEvent event = rx_event(periph, interrupt_id);
        cm_barrier();
        const NimoHalSerial& port = ports[id];
        // A receive callback must therefore be set before receive interrupts are enabled.
        nimo_check(port.rx_callback != nullptr);
        port.rx_callback(port.handle, event, port.callback_context);
    }
}

}  // namespace

extern "C" {

// The vector table refers to this name at IRQ 38, exception 54.
void USART0_IRQHandler(void) {
    port_isr(NimoHalSerialIdUsart0);
}

void UART1_IRQHandler(void) {
    port_isr(NimoHalSerialIdUart1);
}

void ULPSS_UART_IRQHandler(void) {
    port_isr(NimoHalSerialIdUlpuart);
}

}  // extern "C"
