// The service thread's events: host sync requests, frames handed over and
// frames sent, channels to announce, and the watchdog on a frame in flight.
#include "applications/services/intercom/intercom_i.h"
#include "nimo/core/check.h"

namespace {

constexpr uint32_t kTxWatchdogMs = 1000;

// A frame in flight holds the link: the handshake waits for its completion,
// which this same thread handles, so it cannot simply wait here. The receive
// DMA stops at once all the same, or it would swallow the host's leaders.
void on_sync_requested(Intercom* intercom) {
    intercom_sync_begin(intercom);
    if(nimo_semaphore_acquire(intercom->tx_semaphore, 0) != NimoStatusOk) {
        intercom->is_sync_deferred = true;
        return;
    }
    intercom_sync_finish(intercom);
}

void on_frame_sent(Intercom* intercom) {
    nimo_event_loop_timer_stop(intercom->tx_timer);
    if(intercom->is_sync_deferred) {
        intercom->is_sync_deferred = false;
        intercom_sync_finish(intercom);
        return;
    }
    intercom_release_tx(intercom);
}

void on_data_available(Intercom* intercom) {
    nimo_event_loop_timer_start(intercom->tx_timer, kTxWatchdogMs);
    nimo_hal_serial_dma_tx(intercom->serial, reinterpret_cast<const uint8_t*>(&intercom->tx_frame),
                           sizeof(intercom->tx_frame));
}

}  // namespace

void intercom_custom_event_callback(uint32_t events, void* context) {
    Intercom* intercom = static_cast<Intercom*>(context);
    if(events & IntercomCustomEventSyncRequested) on_sync_requested(intercom);
    if(events & IntercomCustomEventFrameSent) on_frame_sent(intercom);
    if(events & IntercomCustomEventDataAvailable) on_data_available(intercom);
    if(events & IntercomCustomEventAnnounce) intercom_announce_if_idle(intercom);
}

void intercom_tx_watchdog(void* context) {
    intercom_error_handler(IntercomErrorTransmit, static_cast<Intercom*>(context));
}
