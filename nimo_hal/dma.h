// The µDMA controller: basic transfers between memory and the serial ports,
// with a completion callback per channel.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint16_t {
    NimoHalDmaChannelSrcUsart0 = 24,
    NimoHalDmaChannelDstUsart0 = 25,
    NimoHalDmaChannelSrcUart1 = 26,
    NimoHalDmaChannelDstUart1 = 27,
    NimoHalDmaChannelMax = 32,
} NimoHalDmaChannel;

typedef enum : uint8_t {
    NimoHalDmaTransferTypeStop = 0,
    NimoHalDmaTransferTypeSimple = 1,
    NimoHalDmaTransferTypeAuto = 2,
    NimoHalDmaTransferTypePingPong = 3,
    NimoHalDmaTransferTypeMemScatterGather = 4,
    NimoHalDmaTransferTypeMemAltScatterGather = 5,
    NimoHalDmaTransferTypePeriScatterGather = 6,
} NimoHalDmaTransferType;

typedef enum : uint8_t {
    NimoHalDmaDataWidth8 = 0,
    NimoHalDmaDataWidth16 = 1,
    NimoHalDmaDataWidth32 = 2,
} NimoHalDmaDataWidth;

typedef enum : uint8_t {
    NimoHalDmaAddressIncrement8 = 0,
    NimoHalDmaAddressIncrement16 = 1,
    NimoHalDmaAddressIncrement32 = 2,
    NimoHalDmaAddressIncrementNone = 3,
} NimoHalDmaAddressIncrement;

typedef struct {
    uint32_t src_address;
    uint32_t dst_address;
    uint32_t count;  // items, 1 to 1024
    NimoHalDmaTransferType type;
    NimoHalDmaDataWidth src_width;
    NimoHalDmaDataWidth dst_width;
    NimoHalDmaAddressIncrement src_increment;
    NimoHalDmaAddressIncrement dst_increment;
} NimoHalDmaTransfer;

// Runs in interrupt context when the channel's cycle is complete.
typedef void (*NimoHalDmaCallback)(void* context);

// Before the scheduler: clock, descriptor table, controller on, interrupt enabled.
void nimo_hal_dma_init_early(void);
void nimo_hal_dma_set_callback(NimoHalDmaChannel channel, NimoHalDmaCallback callback, void* context);
// Programs the channel's primary descriptor and starts it.
void nimo_hal_dma_init_channel(NimoHalDmaChannel channel, const NimoHalDmaTransfer* transfer);
// Stops the channel, abandoning what it has not moved.
void nimo_hal_dma_deinit_channel(NimoHalDmaChannel channel);

// The descriptor's control word for `transfer`.
uint32_t nimo_hal_dma_control_word(const NimoHalDmaTransfer* transfer);
// Address of the last item of a transfer that starts at `address`.
uint32_t nimo_hal_dma_end_pointer(uint32_t address, uint32_t count, NimoHalDmaAddressIncrement increment);

#ifdef __cplusplus
}
#endif
