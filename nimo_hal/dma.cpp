// The µDMA controller's set-up and the channels' completion callbacks.
#include "cortex_m.h"
#include "nimo/core/check.h"
#include "nimo_hal/bus.h"
#include "nimo_hal/chip/irq.h"
#include "nimo_hal/dma_i.h"
#include "nimo_hal/nvic.h"

namespace nimo_hal_dma {

// The controller reads this table from memory on its own, so it must stay in place while the
// controller is enabled.
DescriptorTable descriptor_table;
ChannelCallback channel_callback[udma::CHANNEL_COUNT];

}  // namespace nimo_hal_dma

namespace {

using namespace nimo_hal_dma;

constexpr uint32_t kCompletionPriority = 10;

// Covers primary and alternate descriptors. A zero control word means transfer type Stop.
void clear_descriptor_table() {
    for(Descriptor& descriptor : descriptor_table.descriptor) {
        descriptor.src_end_ptr = 0;
        descriptor.dst_end_ptr = 0;
        descriptor.control = 0;
        descriptor.unused = 0;
    }
}

}  // namespace

extern "C" {

void nimo_hal_dma_init_early(void) {
    // The clock comes first, as the register writes below need it.
    nimo_hal_bus_enable(NimoHalBusUDMA_HCLK);
    clear_descriptor_table();
    // The cleared table must be in memory before the controller learns its address.
    cm_barrier();
    reg_write(reg(udma::CTRL_BASE_PTR), reg_address_of(&descriptor_table));
    reg_write(reg(udma::UDMA_CONFIG_CTRL_REG), udma::UDMA_CONFIG_CTRL_ENABLE);
    reg_write(reg(udma::DMA_CFG), udma::DMA_CFG_MASTER_ENABLE);
    nimo_hal_nvic_set_priority(UDMA0_IRQn, kCompletionPriority);
    nimo_hal_nvic_enable(UDMA0_IRQn);
}

// A null callback is accepted: the completion handler then clears the done bit and calls nothing.
void nimo_hal_dma_set_callback(NimoHalDmaChannel channel, NimoHalDmaCallback callback, void* context) {
    nimo_check(channel < NimoHalDmaChannelMax);
    channel_callback[channel].callback = callback;
    channel_callback[channel].context = context;
    cm_barrier();
}

}  // extern "C"
