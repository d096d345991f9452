// Starting and stopping µDMA channels: their primary descriptors and enables.
#include "cortex_m.h"
#include "nimo/core/check.h"
#include "nimo/core/critical.h"
#include "nimo_hal/dma_i.h"

namespace {

using namespace nimo_hal_dma;

constexpr RegAddress kRequestEnable = udma::REQUEST_GATE_BASE + udma::REQUEST_ENABLE;

}  // namespace

extern "C" {

uint32_t nimo_hal_dma_control_word(const NimoHalDmaTransfer* transfer) {
    return (uint32_t{transfer->type} << udma::CONTROL_CYCLE_CTRL_SHIFT) |
           ((transfer->count - 1) << udma::CONTROL_N_MINUS_1_SHIFT) |
           (uint32_t{transfer->src_width} << udma::CONTROL_SRC_SIZE_SHIFT) |
           (uint32_t{transfer->src_increment} << udma::CONTROL_SRC_INC_SHIFT) |
           (uint32_t{transfer->dst_width} << udma::CONTROL_DST_SIZE_SHIFT) |
           (uint32_t{transfer->dst_increment} << udma::CONTROL_DST_INC_SHIFT);
}

// The controller steps back from the end pointer by the increment, so the
// increment, not the data width, sets the distance.
uint32_t nimo_hal_dma_end_pointer(uint32_t address, uint32_t count, NimoHalDmaAddressIncrement increment) {
    if(increment == NimoHalDmaAddressIncrementNone) return address;
    return address + ((count - 1) << increment);
}

void nimo_hal_dma_init_channel(NimoHalDmaChannel channel, const NimoHalDmaTransfer* transfer) {
    nimo_check(channel < NimoHalDmaChannelMax);
    nimo_check(transfer != nullptr);
    nimo_check(transfer->count >= 1 && transfer->count <= udma::MAX_TRANSFER_COUNT);
    uint32_t bit = channel_bit(channel);
    // The request mask is read, changed and written back: a thread switched in
    // between (the receive and transmit channels are started from different
    // threads) would have its channel's bit undone.
    nimo::CriticalSection critical;
    reg_write(reg(udma::CHNL_ENABLE_CLR), bit);
    reg_write(reg(udma::CHNL_PRI_ALT_CLR), bit);
    Descriptor& descriptor = descriptor_table.descriptor[channel];
    descriptor.control = nimo_hal_dma_control_word(transfer);
    descriptor.src_end_ptr = nimo_hal_dma_end_pointer(transfer->src_address, transfer->count, transfer->src_increment);
    descriptor.dst_end_ptr = nimo_hal_dma_end_pointer(transfer->dst_address, transfer->count, transfer->dst_increment);
    cm_barrier();
    reg_set_bits(udma::DMA_SETUP, udma::DMA_SETUP_ENABLE);
    reg_write(reg(udma::CHNL_ENABLE_SET), bit);
    reg_set_bits(kRequestEnable, bit);
}

void nimo_hal_dma_deinit_channel(NimoHalDmaChannel channel) {
    nimo_check(channel < NimoHalDmaChannelMax);
    uint32_t bit = channel_bit(channel);
    nimo::CriticalSection critical;
    reg_clear_bits(kRequestEnable, bit);
    reg_write(reg(udma::CHNL_ENABLE_CLR), bit);
    reg_write(reg(udma::UDMA_DONE_STATUS_REG), bit);
    Descriptor& descriptor = descriptor_table.descriptor[channel];
    descriptor.control = (descriptor.control & ~udma::CONTROL_CYCLE_CTRL_MASK) | udma::CYCLE_STOP;
}

}  // extern "C"
