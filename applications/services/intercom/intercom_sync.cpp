// The handshake that aligns both ends on a frame boundary, and the request
// line through which either side asks for it.
#include "applications/services/intercom/intercom_i.h"
#include "nimo/core/check.h"
#include "nimo/core/kernel.h"
#include "nimo_hal/resources.h"

namespace {

constexpr uint32_t kPhaseTimeoutMs = 1000;
constexpr uint32_t kSerialTimeoutMs = 1000;
constexpr uint32_t kRequestPulseUs = 10;
constexpr uint32_t kSettleMs = 100;

constexpr IntercomSyncSequence intercom_sync_sequences[] = {
    {0x55, 5, true},
    {0xAA, 1, false},
};

bool send_leader(NimoHalSerialHandle* serial, uint8_t leader) {
    if(nimo_hal_serial_tx(serial, &leader, 1, kSerialTimeoutMs) != 1) return false;
    return nimo_hal_serial_tx_wait_complete(serial, kSerialTimeoutMs);
}

// Anything but the leader is what the other side sent before it got here.
bool leader_received(NimoHalSerialHandle* serial, uint8_t leader) {
    return nimo_hal_serial_rx_available(serial) && nimo_hal_serial_rx(serial) == leader;
}

bool intercom_sync_sequence(NimoHalSerialHandle* serial, const IntercomSyncSequence& sequence) {
    const uint32_t start = nimo_get_tick();
    bool sending = true;
    for(;;) {
        if(nimo_get_tick() - start >= nimo_ms_to_ticks(kPhaseTimeoutMs)) return false;
        if(sending) {
            if(!send_leader(serial, sequence.leader)) return false;
            sending = sequence.repeat_leader;
        }
        if(leader_received(serial, sequence.leader)) return true;
        nimo_delay_ms(sequence.interval);
    }
}

bool intercom_sync_serial(NimoHalSerialHandle* serial) {
    for(const IntercomSyncSequence& sequence : intercom_sync_sequences) {
        if(!intercom_sync_sequence(serial, sequence)) return false;
    }
    return true;
}

// Interrupt context. Disarms itself: one host request, one handshake.
void on_request_line(void* context) {
    Intercom* intercom = static_cast<Intercom*>(context);
    nimo_hal_gpio_remove_int_callback(&gpio_u5_irq);
    intercom->is_sync_requested.store(true);
    nimo_event_loop_set_custom_event(intercom->event_loop, IntercomCustomEventSyncRequested);
}

// The receive thread owns the port between handshakes: it lets go of it, or takes it back.
void hand_over_port(Intercom* intercom, uint32_t flag) {
    nimo_thread_flags_set(nimo_thread_get_id(intercom->rx_thread), flag);
    nimo_check(nimo_semaphore_acquire(intercom->sync_semaphore, NimoWaitForever) == NimoStatusOk);
}

// The first handshake is done before the news of it goes out: a service told of
// it opens its channel without waiting for the settling.
void on_sync_success(Intercom* intercom) {
    nimo_hal_gpio_add_int_callback(&gpio_u5_irq, GpioConditionFall, on_request_line, intercom);
    nimo_hal_serial_clear(intercom->serial, NimoHalSerialDirectionTxRx);
    intercom->is_initial_sync_done.store(true);
    intercom_publish_sync_state(intercom, true);
    nimo_delay_ms(kSettleMs);
    intercom_release_tx(intercom);
    nimo_check((nimo_event_flag_set(intercom->link_flags, IntercomLinkFlagSendersIn) & NimoFlagError) == 0);
}

}  // namespace

void intercom_sync_request(void) {
    nimo_hal_gpio_init(&gpio_u5_irq, GpioModeOutputOpenDrain, GpioPullNo, GpioSpeedLow);
    nimo_hal_gpio_write_open_drain(&gpio_u5_irq, false);
    nimo_delay_us(kRequestPulseUs);
    nimo_hal_gpio_write_open_drain(&gpio_u5_irq, true);
    nimo_hal_gpio_init(&gpio_u5_irq, GpioModeInput, GpioPullNo, GpioSpeedLow);
}

void intercom_sync_begin(Intercom* intercom) {
    intercom->is_sync_requested.store(false);
    hand_over_port(intercom, IntercomThreadFlagSyncStarted);
}

// Until the link has been in sync once, nothing the host sends can be framed:
// the receive DMA stays off, so that the host's leaders wait in the FIFO for
// the next attempt instead of vanishing into a frame buffer.
bool intercom_sync_finish(Intercom* intercom) {
    const bool synced = intercom_sync_serial(intercom->serial);
    if(synced) {
        on_sync_success(intercom);
    } else if(intercom->is_initial_sync_done.load()) {
        intercom_error_handler(IntercomErrorSync, intercom);
    }
    // A host that asked again while this handshake settled has its leaders
    // waiting in the FIFO; the next handshake reads them, the DMA must not.
    if(intercom->is_initial_sync_done.load() && !(synced && intercom->is_sync_requested.load())) {
        hand_over_port(intercom, IntercomThreadFlagSyncFinished);
    }
    return synced;
}

// Stored first: a subscriber woken by the event reads the state it announces.
void intercom_publish_sync_state(Intercom* intercom, bool is_in_sync) {
    if(!is_in_sync && !intercom->is_in_sync.load()) return;
    intercom_store_sync_state(intercom, is_in_sync);
    IntercomEvent event = {};
    event.type = IntercomEventTypeSyncStateChanged;
    event.is_in_sync = is_in_sync;
    nimo_pubsub_publish(intercom->pubsub, &event);
}
