// Whole-buffer DMA transfers on a serial port, and their completion reports.
#include "cortex_m.h"
#include "nimo/core/check.h"
#include "nimo_hal/dma.h"
#include "nimo_hal/serial_i.h"

namespace {

using namespace nimo_hal_serial;

// Runs once the channel has moved the whole buffer. The last bytes may still sit in the transmit
// FIFO then; nimo_hal_serial_tx_wait_complete waits for that to empty.
void dma_tx_complete(void* context) {
    NimoHalSerialHandle* handle = static_cast<NimoHalSerialHandle*>(context);
    const NimoHalSerial& port = ports[handle->id];
    if(port.tx_callback != nullptr) port.tx_callback(handle, NimoHalSerialTxEventComplete, port.callback_context);
}

// Shares the receive callback and its Data event with the port's interrupt handler. From here the
// event means that the whole buffer is full; a partly filled buffer is not reported.
void dma_rx_complete(void* context) {
    NimoHalSerialHandle* handle = static_cast<NimoHalSerialHandle*>(context);
    const NimoHalSerial& port = ports[handle->id];
    if(port.rx_callback != nullptr) port.rx_callback(handle, NimoHalSerialRxEventData, port.callback_context);
}

// Bytes between memory and a port's data register, one byte per request.
void start(NimoHalDmaChannel channel, uint32_t src, NimoHalDmaAddressIncrement src_increment, uint32_t dst,
           NimoHalDmaAddressIncrement dst_increment, size_t size) {
    nimo_check(size >= 1 && size <= kDmaMaxSize);
    NimoHalDmaTransfer transfer = {};
    transfer.src_address = src;
    transfer.dst_address = dst;
    // The count is in transfers, which equals bytes because both widths are 8 bits: a 300-byte
    // buffer gives 300.
    transfer.count = static_cast<uint32_t>(size);
    transfer.type = NimoHalDmaTransferTypeSimple;
    transfer.src_width = NimoHalDmaDataWidth8;
    transfer.dst_width = NimoHalDmaDataWidth8;
    transfer.src_increment = src_increment;
    transfer.dst_increment = dst_increment;
    nimo_hal_dma_init_channel(channel, &transfer);
}

NimoHalDmaChannel tx_channel(const NimoHalSerialHandle* handle) {
    return NimoHalDmaChannel(nimo_hal_serial_resources[handle->id].dma_tx_channel);
}

NimoHalDmaChannel rx_channel(const NimoHalSerialHandle* handle) {
    return NimoHalDmaChannel(nimo_hal_serial_resources[handle->id].dma_rx_channel);
}

}  // namespace

extern "C" {

// The callbacks belong to the port, not to a transfer, and serve both DMA and interrupts.
// nimo_hal_serial_deinit leaves them set, so they last until the next call here; null turns off
// DMA reports, but port_isr insists on a receive callback.
void nimo_hal_serial_set_callback(NimoHalSerialHandle* handle, NimoHalSerialTxCallback tx_callback,
                                  NimoHalSerialRxCallback rx_callback, void* context) {
    NimoHalSerial& port = port_of(handle);
    port.tx_callback = tx_callback;
    port.rx_callback = rx_callback;
    port.callback_context = context;
    cm_barrier();
}

void nimo_hal_serial_dma_tx(NimoHalSerialHandle* handle, const uint8_t* buffer, size_t size) {
    nimo_check(handle != nullptr);
    nimo_check(buffer != nullptr);
    NimoHalDmaChannel channel = tx_channel(handle);
    // Set before the channel starts, so that even a one-byte transfer finds its callback in place.
    nimo_hal_dma_set_callback(channel, dma_tx_complete, handle);
    // The source advances through the buffer while the destination stays on THR. The buffer must
    // remain valid and unchanged until the transfer completes.
    start(channel, reg_address_of(buffer), NimoHalDmaAddressIncrement8, reg(handle, uart::THR),
          NimoHalDmaAddressIncrementNone, size);
}

void nimo_hal_serial_dma_rx_start(NimoHalSerialHandle* handle, uint8_t* buffer, size_t size) {
    nimo_check(handle != nullptr);
    nimo_check(buffer != nullptr);
    NimoHalDmaChannel channel = rx_channel(handle);
    nimo_hal_dma_set_callback(channel, dma_rx_complete, handle);
    // The mirror of transmit: RBR is read repeatedly at one address and the buffer address
    // advances.
    start(channel, reg(handle, uart::RBR), NimoHalDmaAddressIncrementNone, reg_address_of(buffer),
          NimoHalDmaAddressIncrement8, size);
}

void nimo_hal_serial_dma_rx_stop(NimoHalSerialHandle* handle) {
    nimo_check(handle != nullptr);
    nimo_hal_dma_deinit_channel(rx_channel(handle));
}

}  // extern "C"
