// The receive thread: checks each frame the DMA completes and hands it to its
// channel; stops and restarts the receive DMA around a handshake.
#include "applications/services/intercom/intercom_i.h"
#include "nimo/core/check.h"

namespace {

// One loop owns the receive DMA: it is started and stopped only in this thread, on flags set by
// the serial callback and the handshake. Each handshake flag is answered by releasing
// sync_semaphore once the DMA has changed state.
constexpr uint32_t kAllFlags =
    IntercomThreadFlagFrameReceived | IntercomThreadFlagSyncStarted | IntercomThreadFlagSyncFinished;

static_assert(IntercomErrorFraming == 1, "the line names the error by its number");
// intercom_rx_drop tells runs apart by the reason's address, so corrupt frames in a row must share
// this one object.
constexpr IntercomRxDropReason kCorruptFrame = {kIntercomTag, "Intercom error in disabled state: 1"};

void start_rx_dma(Intercom* intercom) {
    nimo_hal_serial_dma_rx_start(intercom->serial, reinterpret_cast<uint8_t*>(&intercom->rx_frame),
                                 sizeof(intercom->rx_frame));
}

void on_frame_received(Intercom* intercom) {
    if(intercom_frame_is_valid(&intercom->rx_frame)) {
        intercom_deliver_frame(intercom, &intercom->rx_frame);
    } else if(intercom->error_handling_disabled) {
        intercom_rx_drop(intercom, &kCorruptFrame);
    } else {
        intercom_error_handler(IntercomErrorFraming, intercom);
    }
    // Restarted last because channel callbacks read rx_frame in place; started earlier, the DMA
    // could overwrite their data.
    start_rx_dma(intercom);
}

void on_sync_started(Intercom* intercom) {
    nimo_hal_serial_dma_rx_stop(intercom->serial);
    nimo_check(nimo_semaphore_release(intercom->sync_semaphore) == NimoStatusOk);
}

void on_sync_finished(Intercom* intercom) {
    start_rx_dma(intercom);
    nimo_check(nimo_semaphore_release(intercom->sync_semaphore) == NimoStatusOk);
}

}  // namespace

int32_t intercom_rx_thread(void* context) {
    Intercom* intercom = static_cast<Intercom*>(context);
    for(;;) {
        const uint32_t flags = nimo_thread_flags_wait(kAllFlags, NimoFlagWaitAny, NimoWaitForever);
        nimo_check((flags & NimoFlagError) == 0);
        // The frame goes first: its handler restarts the DMA, and a sync start flagged in the same
        // wake-up then stops it again.
        if(flags & IntercomThreadFlagFrameReceived) on_frame_received(intercom);
        if(flags & IntercomThreadFlagSyncStarted) on_sync_started(intercom);
        if(flags & IntercomThreadFlagSyncFinished) on_sync_finished(intercom);
    }
}
