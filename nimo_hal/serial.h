// The chip's three UARTs at register level: set-up, baud rate, flow control,
// polled and DMA transfers, FIFO clearing and receive-event reporting. Ports
// are handed out by serial control (serial_control.h); one user per port.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "nimo/core/common.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    NimoHalSerialIdUsart0 = 0,
    NimoHalSerialIdUart1 = 1,
    NimoHalSerialIdUlpuart = 2,
    NimoHalSerialIdMax = 3,  // also stands for no port
} NimoHalSerialId;

typedef struct {
    NimoHalSerialId id;
    bool in_use;  // set while a user holds the port
} NimoHalSerialHandle;

typedef enum : uint8_t {
    NimoHalSerialDirectionNone = 0,
    NimoHalSerialDirectionTx = 1,
    NimoHalSerialDirectionRx = 2,
    NimoHalSerialDirectionTxRx = 3,
} NimoHalSerialDirection;

typedef enum : uint8_t {
    NimoHalSerialHwFlowControlNone = 0,
    NimoHalSerialHwFlowControlRtsCts = 1,
} NimoHalSerialHwFlowControl;

typedef enum : uint32_t {
    NimoHalSerialRxEventData = 1,
    NimoHalSerialRxEventIdle = 2,
    NimoHalSerialRxEventBreak = 4,
    NimoHalSerialRxEventFrameError = 8,
    NimoHalSerialRxEventNoiseError = 16,  // never reported
    NimoHalSerialRxEventOverrunError = 32,
} NimoHalSerialRxEvent;

typedef enum : uint32_t {
    NimoHalSerialTxEventComplete = 1,
} NimoHalSerialTxEvent;

// Both run in interrupt context.
typedef void (*NimoHalSerialRxCallback)(NimoHalSerialHandle* handle, NimoHalSerialRxEvent event, void* context);
typedef void (*NimoHalSerialTxCallback)(NimoHalSerialHandle* handle, NimoHalSerialTxEvent event, void* context);

// Bus clocks, serial clock, pins, then baud rate, FIFO on, no flow control, both directions cleared.
void nimo_hal_serial_init(NimoHalSerialHandle* handle, uint32_t baud);
// FIFO off, bus clocks off; the pins stay as they are.
void nimo_hal_serial_deinit(NimoHalSerialHandle* handle);
bool nimo_hal_serial_is_baud_rate_supported(NimoHalSerialHandle* handle, uint32_t baud);
// Always 8 data bits, no parity, one stop bit.
void nimo_hal_serial_set_baud_rate(NimoHalSerialHandle* handle, uint32_t baud);
void nimo_hal_serial_set_hw_flow_control(NimoHalSerialHandle* handle, NimoHalSerialHwFlowControl mode);
void nimo_hal_serial_set_callback(NimoHalSerialHandle* handle, NimoHalSerialTxCallback tx_callback,
                                  NimoHalSerialRxCallback rx_callback, void* context);

// Polled: returns how many bytes went into the transmit FIFO before
// `timeout_ms` ran out while waiting for room (0: no waiting).
size_t nimo_hal_serial_tx(NimoHalSerialHandle* handle, const uint8_t* buffer, size_t size, NimoWait timeout_ms);
// True once the transmit FIFO is empty, false when the time-out passes first.
bool nimo_hal_serial_tx_wait_complete(NimoHalSerialHandle* handle, NimoWait timeout_ms);
bool nimo_hal_serial_rx_available(NimoHalSerialHandle* handle);
uint8_t nimo_hal_serial_rx(NimoHalSerialHandle* handle);

// Whole buffers of 1 to 1024 bytes; both return at once and report the end
// through the port's callbacks. The buffer must stay until then.
void nimo_hal_serial_dma_tx(NimoHalSerialHandle* handle, const uint8_t* buffer, size_t size);
void nimo_hal_serial_dma_rx_start(NimoHalSerialHandle* handle, uint8_t* buffer, size_t size);
// Abandons a partly filled buffer.
void nimo_hal_serial_dma_rx_stop(NimoHalSerialHandle* handle);

void nimo_hal_serial_clear(NimoHalSerialHandle* handle, NimoHalSerialDirection direction);
void nimo_hal_serial_enable_fifo(NimoHalSerialHandle* handle);
void nimo_hal_serial_disable_fifo(NimoHalSerialHandle* handle);

#ifdef __cplusplus
}
#endif
