// Shared between the µDMA set-up, its channels and its completion interrupt.
#pragma once

#include "nimo_hal/chip/udma.h"
#include "nimo_hal/dma.h"
#include "nimo_hal/reg.h"

namespace nimo_hal_dma {

// One PL230 channel control descriptor, as the controller reads it from memory.
struct Descriptor {
    volatile uint32_t src_end_ptr;
    volatile uint32_t dst_end_ptr;
    volatile uint32_t control;
    volatile uint32_t unused;
};
static_assert(sizeof(Descriptor) == udma::DESCRIPTOR_SIZE);

// Primary descriptors of channels 0 to 31, then their alternates.
struct alignas(udma::TABLE_ALIGNMENT) DescriptorTable {
    Descriptor descriptor[2 * udma::CHANNEL_COUNT];
};
static_assert(sizeof(DescriptorTable) == udma::TABLE_SIZE);

// The completion handler reads these while threads write them: every access
// goes with a barrier.
struct ChannelCallback {
    NimoHalDmaCallback callback;
    void* context;
};

extern DescriptorTable descriptor_table;
extern ChannelCallback channel_callback[udma::CHANNEL_COUNT];

constexpr RegAddress reg(uint32_t offset) {
    return udma::UDMA0_BASE + offset;
}

constexpr uint32_t channel_bit(NimoHalDmaChannel channel) {
    return 1u << channel;
}

}  // namespace nimo_hal_dma
