// Building the link and the service thread's entry.
#include <stdlib.h>

#include <new>

#include "applications/services/intercom/intercom_i.h"
#include "nimo/core/check.h"
#include "nimo/core/kernel.h"
#include "nimo/core/log.h"
#include "nimo/core/record.h"
#include "nimo_hal/serial_control.h"

namespace {

// The service thread builds the link, opens the port and stays in the first handshake until the
// host answers; only then does it run the event loop. The serial callbacks do no work themselves:
// a sent frame becomes an event for this loop, a received one a flag for the receive thread.
constexpr uint32_t kBaudRate = 11'250'000;
constexpr uint32_t kRxThreadStackSize = 2048;
constexpr uint32_t kInitialSyncRetryMs = 500;

void on_tx_event(NimoHalSerialHandle*, NimoHalSerialTxEvent event, void* context) {
    // The event leads to tx_frame being released or refilled, so it may be raised only when the
    // DMA is done with the frame.
    if(event != NimoHalSerialTxEventComplete) return;
    nimo_event_loop_set_custom_event(static_cast<Intercom*>(context)->event_loop, IntercomCustomEventFrameSent);
}

void on_rx_event(NimoHalSerialHandle*, NimoHalSerialRxEvent event, void* context) {
    if(event != NimoHalSerialRxEventData) return;
    Intercom* intercom = static_cast<Intercom*>(context);
    nimo_thread_flags_set(nimo_thread_get_id(intercom->rx_thread), IntercomThreadFlagFrameReceived);
}

Intercom* create_objects() {
    // The empty braces clear every field: a null rx_callback is how intercom_deliver_frame knows a
    // channel is not open.
    Intercom* intercom = new(malloc(sizeof(Intercom))) Intercom{};
    intercom->service_thread_id = nimo_thread_get_current_id();
    intercom->rx_thread = nimo_thread_alloc_service("IntercomRxSrv", kRxThreadStackSize, intercom_rx_thread, intercom);
    intercom->sync_semaphore = nimo_semaphore_alloc(1, 0);
    intercom->event_loop = nimo_event_loop_alloc();
    // Starts at 0, so the transmit frame counts as taken and no sender gets it until a handshake
    // succeeds.
    intercom->tx_semaphore = nimo_semaphore_alloc(1, 0);
    intercom->in_sync_mutex = nimo_mutex_alloc(NimoMutexTypeNormal);
    intercom->link_flags = nimo_event_flag_alloc();
    intercom->tx_timer =
        nimo_event_loop_timer_alloc(intercom->event_loop, intercom_tx_watchdog, NimoEventLoopTimerTypeOnce, intercom);
    return intercom;
}

void attach_port(Intercom* intercom) {
    intercom->serial = nimo_hal_serial_control_acquire(NimoHalSerialIdUsart0);
    nimo_check(intercom->serial != nullptr);
    intercom->pubsub = nimo_pubsub_alloc();
    intercom_error_handling_enable(intercom);
    // Also gives the meta channel its handler, so this must precede the start of the receive
    // thread.
    for(IntercomChannel& channel : intercom->handles) intercom_channel_init(&channel, intercom);
}

void start_port(Intercom* intercom) {
    nimo_hal_serial_init(intercom->serial, kBaudRate);
    nimo_hal_serial_set_hw_flow_control(intercom->serial, NimoHalSerialHwFlowControlRtsCts);
    nimo_hal_serial_set_callback(intercom->serial, on_tx_event, on_rx_event, intercom);
}

// The host may not be there yet: keep asking until it answers.
void first_sync(Intercom* intercom) {
    for(;;) {
        intercom_sync_request();
        // Confirms that the frame is still held, as intercom_sync_finish requires. A failed
        // handshake does not release it, so this holds on each retry too.
        nimo_check(nimo_semaphore_acquire(intercom->tx_semaphore, 0) == NimoStatusErrorResource);
        intercom_sync_begin(intercom);
        if(intercom_sync_finish(intercom)) return;
        NIMO_LOG_E(kIntercomTag, "Initial sync failed, retrying in %ld ms", static_cast<long>(kInitialSyncRetryMs));
        nimo_delay_ms(kInitialSyncRetryMs);
    }
}

Intercom* intercom_alloc() {
    Intercom* intercom = create_objects();
    attach_port(intercom);
    nimo_event_loop_set_custom_event_callback(intercom->event_loop, intercom_custom_event_callback, intercom);
    start_port(intercom);
    // The handshake needs the receive thread to let go of the port, so it must run before
    // first_sync.
    nimo_thread_start(intercom->rx_thread);
    // Created before the handshake, so services can find the link while the host is absent;
    // opening a channel then waits in intercom_channel_send_ready.
    nimo_record_create(INTERCOM_RECORD, intercom);
    first_sync(intercom);
    return intercom;
}

}  // namespace

extern "C" {

int32_t intercom_srv(void*) {
    Intercom* intercom = intercom_alloc();
    nimo_event_loop_run(intercom->event_loop);
    // The loop is meant to run for good, so its return is fatal.
    nimo_crash("intercom event loop ended");
}

bool intercom_is_in_sync(Intercom* intercom) {
    nimo_check(intercom != nullptr);
    // A snapshot that may be out of date at once; intercom_call_when_in_sync suits a caller that
    // must not miss the change.
    return intercom->is_in_sync.load();
}

NimoPubSub* intercom_get_pubsub(Intercom* intercom) {
    nimo_check(intercom != nullptr);
    return intercom->pubsub;
}

void intercom_error_handling_enable(Intercom* intercom) {
    nimo_check(intercom != nullptr);
    intercom->error_handling_disabled = false;
}

// From here on a corrupt frame is dropped and counted, and the receive thread carries on instead
// of ending in the endless error report.
void intercom_error_handling_disable(Intercom* intercom) {
    nimo_check(intercom != nullptr);
    intercom->error_handling_disabled = true;
}

}  // extern "C"
