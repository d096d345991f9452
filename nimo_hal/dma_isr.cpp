// The µDMA completion interrupt, and the DMA interrupts that are never enabled.
#include "cortex_m.h"
#include "nimo/core/check.h"
#include "nimo_hal/vectors.h"
#include "nimo_hal/dma_i.h"

namespace {

using namespace nimo_hal_dma;

// The done bit is cleared before the callback runs: a callback that starts
// its channel again must not have the next completion cleared with this one.
void complete(NimoHalDmaChannel channel) {
    reg_write(reg(udma::UDMA_DONE_STATUS_REG), channel_bit(channel));
    cm_barrier();
    ChannelCallback entry = channel_callback[channel];
    if(entry.callback != nullptr) entry.callback(entry.context);
}

}  // namespace

extern "C" {

void UDMA0_IRQHandler(void) {
    uint32_t done = reg_read(reg(udma::UDMA_DONE_STATUS_REG));
    for(uint16_t channel = 0; channel < NimoHalDmaChannelMax; channel++) {
        if(done & channel_bit(NimoHalDmaChannel(channel))) complete(NimoHalDmaChannel(channel));
    }
}

void UDMA1_IRQHandler(void) {
    nimo_crash(NIMO_CRASH_CODE_FATAL);
}

void GPDMA_IRQHandler(void) {
    nimo_crash(NIMO_CRASH_CODE_FATAL);
}

}  // extern "C"
