// Shared between the files of the serial-port driver and serial control.
#pragma once

#include "nimo_hal/chip/uart.h"
#include "nimo_hal/reg.h"
#include "nimo_hal/serial.h"

namespace nimo_hal_serial {

constexpr uint16_t kNoDmaChannel = 0xFFFF;
constexpr size_t kDmaMaxSize = 1024;

struct NimoHalSerial {
    NimoHalSerialHandle* handle;  // null while the port is down
    NimoHalSerialRxCallback rx_callback;
    NimoHalSerialTxCallback tx_callback;
    void* callback_context;
    // FCR cannot be read back (its offset reads IIR), so what was written is kept here.
    uint32_t fcr;
};

struct NimoHalSerialResources {
    RegAddress periph;
    uint16_t dma_rx_channel;
    uint16_t dma_tx_channel;
    unsigned irqn;
};

extern NimoHalSerial ports[NimoHalSerialIdMax];
extern const NimoHalSerialResources nimo_hal_serial_resources[NimoHalSerialIdMax];

// The driver state of an initialised handle's port (null handles are fatal).
NimoHalSerial& port_of(const NimoHalSerialHandle* handle);
// A register of the handle's port.
RegAddress reg(const NimoHalSerialHandle* handle, uint32_t offset);
bool port_is_up(NimoHalSerialId id);

// Port set-up beside the registers: bus clocks, serial clock and pins.
void enable_clocks(NimoHalSerialId id);
void disable_clocks(NimoHalSerialId id);
void select_serial_clock(NimoHalSerialId id);
void configure_pins(NimoHalSerialId id);
// The host link's CTS and RTS pins: routed to the UART, or plain inputs.
void route_flow_control_pins(bool routed);

}  // namespace nimo_hal_serial
