// Line settings of a serial port: baud rate, flow control and the FIFOs.
#include "nimo/core/check.h"
#include "nimo_hal/serial_i.h"
#include "rsi_clock.h"

namespace {

using namespace nimo_hal_serial;

constexpr uint32_t kBaudMin = 9'600;
constexpr uint32_t kBaudMax = 11'250'000;
constexpr uint32_t kOversamplingTimesFraction = 4;  // 16 samples per bit, in sixty-fourths

}  // namespace

extern "C" {

bool nimo_hal_serial_is_baud_rate_supported(NimoHalSerialHandle* handle, uint32_t baud) {
    nimo_check(handle != nullptr);
    return baud >= kBaudMin && baud <= kBaudMax;
}

void nimo_hal_serial_set_baud_rate(NimoHalSerialHandle* handle, uint32_t baud) {
    nimo_check(nimo_hal_serial_is_baud_rate_supported(handle, baud));
    uint32_t divisor = (SystemCoreClock * kOversamplingTimesFraction) / baud;
    reg_write(reg(handle, uart::LCR), uart::LCR_DLAB);
    reg_write(reg(handle, uart::DLL), (divisor >> uart::DIVISOR_LOW_SHIFT) & uart::DIVISOR_BYTE_MASK);
    reg_write(reg(handle, uart::DLH), divisor >> uart::DIVISOR_HIGH_SHIFT);
    reg_write(reg(handle, uart::DLF), divisor & uart::DIVISOR_FRACTION_MASK);
    reg_write(reg(handle, uart::LCR), uart::LCR_8N1);
}

void nimo_hal_serial_set_hw_flow_control(NimoHalSerialHandle* handle, NimoHalSerialHwFlowControl mode) {
    nimo_check(handle != nullptr);
    nimo_check(handle->id < NimoHalSerialIdMax);
    nimo_check(mode == NimoHalSerialHwFlowControlNone || mode == NimoHalSerialHwFlowControlRtsCts);
    bool rts_cts = mode == NimoHalSerialHwFlowControlRtsCts;
    reg_write(reg(handle, uart::MCR), rts_cts ? (uart::MCR_RTS | uart::MCR_AFCE) : 0);
    if(handle->id == NimoHalSerialIdUsart0) route_flow_control_pins(rts_cts);
}

void nimo_hal_serial_enable_fifo(NimoHalSerialHandle* handle) {
    NimoHalSerial& port = port_of(handle);
    port.fcr = uart::FCR_FIFOE | uart::FCR_DMAM;
    reg_write(reg(handle, uart::FCR), port.fcr);
}

void nimo_hal_serial_disable_fifo(NimoHalSerialHandle* handle) {
    NimoHalSerial& port = port_of(handle);
    port.fcr &= ~uart::FCR_FIFOE;
    reg_write(reg(handle, uart::FCR), port.fcr);
}

void nimo_hal_serial_clear(NimoHalSerialHandle* handle, NimoHalSerialDirection direction) {
    NimoHalSerial& port = port_of(handle);
    if(direction & NimoHalSerialDirectionTx) {
        reg_write(reg(handle, uart::FCR), port.fcr | uart::FCR_XFIFOR);
        while(!(reg_read(reg(handle, uart::USR)) & uart::USR_TFE)) {
        }
    }
    if(direction & NimoHalSerialDirectionRx) {
        // No waiting for the FIFO to stay empty: the reset takes effect with the
        // write, and a sender that flow control held off refills the FIFO at
        // once. Those bytes are new data, to be kept, and waiting for them to
        // stop would never end while the sender keeps sending.
        reg_write(reg(handle, uart::FCR), port.fcr | uart::FCR_RFIFOR);
    }
}

}  // extern "C"
