// The controller's events on their way to the firmware: through the
// mailbox beside the radio's other events, the processor's interrupt raised
// for each, and handed to the registered callbacks in the processor's event
// thread, in the processor's memory.
#include <cstring>

#include "ble_controller.h"
#include "np.h"

namespace sim::np::ble {

namespace {

// Events enter through post_bytes as plain bytes with a kind and a status, and deliver_events
// takes them out one by one until none is left. For each it copies the callbacks that the register
// functions stored in the controller, and deliver calls the one that fits the kind. The structure
// a callback receives lies in this single buffer, which the next event overwrites, so a callback
// must copy whatever it wants to keep.
alignas(8) uint8_t event_memory[sizeof(rsi_ble_event_write_t) + 16];

// Views the buffer as the event's structure. The assertion stops the build if a structure outgrows
// the buffer, and the alignment to 8 suits the fields inside. Nothing in the bytes tells their
// type, so the kind chosen when posting and the type named in deliver must agree.
template<typename T>
T* as() {
    static_assert(sizeof(T) <= sizeof event_memory);
    return reinterpret_cast<T*>(event_memory);
}

void deliver(const BleEvent& event, const Callbacks& to) {
    // Clearing first keeps the previous event from showing through. If 4 bytes follow an event of
    // 20, bytes 4 to 19 read as zero.
    std::memset(event_memory, 0, sizeof event_memory);
    // Data beyond the buffer's size is cut off.
    std::memcpy(event_memory, event.data.data(), std::min(event.data.size(), sizeof event_memory));
    // Each case pairs a kind with its callback and structure. A callback that was not registered
    // is null, and its event is dropped. A new kind needs a case here as well as a field in
    // Callbacks and a register function that sets it.
    switch(event.kind) {
    case EventKind::Connect:
        if(to.on_connect) to.on_connect(as<rsi_ble_event_conn_status_t>());
        break;
    case EventKind::EnhanceConnect:
        if(to.on_enhance_connect) to.on_enhance_connect(as<rsi_ble_event_enhance_conn_status_t>());
        break;
    case EventKind::Disconnect:
        // The status comes after the structure here and for ConnUpdate, but before it for
        // SmpFailed, EncryptEnabled, Write and IndicationConfirmation. The remaining kinds do not
        // pass it on.
        if(to.on_disconnect) to.on_disconnect(as<rsi_ble_event_disconnect_t>(), event.status);
        break;
    case EventKind::PhyUpdate:
        if(to.on_phy_update) to.on_phy_update(as<rsi_ble_event_phy_update_t>());
        break;
    case EventKind::DataLength:
        if(to.on_data_length_update) to.on_data_length_update(as<rsi_ble_event_data_length_update_t>());
        break;
    case EventKind::ConnUpdate:
        if(to.on_conn_update) to.on_conn_update(as<rsi_ble_event_conn_update_t>(), event.status);
        break;
    case EventKind::RemoteFeatures:
        if(to.on_remote_features) to.on_remote_features(as<rsi_ble_event_remote_features_t>());
        break;
    case EventKind::MoreData:
        if(to.on_more_data) to.on_more_data(as<rsi_ble_event_le_dev_buf_ind_t>());
        break;
    case EventKind::SmpResponse:
        if(to.on_smp_response) to.on_smp_response(as<rsi_bt_event_smp_resp_t>());
        break;
    case EventKind::SmpFailed:
        if(to.on_smp_failed) to.on_smp_failed(event.status, as<rsi_bt_event_smp_failed_t>());
        break;
    case EventKind::EncryptEnabled:
        if(to.on_encrypt_started) to.on_encrypt_started(event.status, as<rsi_bt_event_encryption_enabled_t>());
        break;
    case EventKind::LtkRequest:
        if(to.on_ltk_request) to.on_ltk_request(as<rsi_bt_event_le_ltk_request_t>());
        break;
    case EventKind::SecurityKeys:
        if(to.on_security_keys) to.on_security_keys(as<rsi_bt_event_le_security_keys_t>());
        break;
    case EventKind::Write:
        if(to.on_write) to.on_write(event.status, as<rsi_ble_event_write_t>());
        break;
    case EventKind::Mtu:
        if(to.on_mtu) to.on_mtu(as<rsi_ble_event_mtu_t>());
        break;
    case EventKind::IndicationConfirmation:
        if(to.on_indication_confirmation) to.on_indication_confirmation(event.status, as<rsi_ble_set_att_resp_t>());
        break;
    }
}

}  // namespace

// Copies the bytes into the event, so the caller's structure may go out of scope as soon as this
// returns. The pointer must cover size bytes, laid out as the structure that deliver names for the
// kind.
void post_bytes(EventKind kind, uint16_t status, const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    post_ble_event(BleEvent{kind, status, std::vector<uint8_t>(bytes, bytes + size)});
}

void deliver_events() {
    while(std::optional<BleEvent> event = take_ble_event()) {
        // Copied afresh for each event, so a callback that registers others changes who gets the
        // next event, including one already waiting.
        Callbacks to;
        {
            // The lock covers only the copy. The callback runs after it is released, so firmware
            // code of any length does not hold up others who need the controller.
            std::lock_guard guard(host_lock());
            to = controller().callbacks;
        }
        // The event has already left the mailbox, so one taken while the processor is stopped is
        // lost, not kept for the next start.
        if(processor().running) deliver(*event, to);
    }
}

}  // namespace sim::np::ble

extern "C" {

// Sets all six callbacks at once: a null argument clears the one registered before. The two
// unnamed parameters, for advertising reports, are accepted and ignored, as no event kind here
// leads to them.
sl_status_t rsi_ble_gap_register_callbacks(rsi_ble_on_adv_report_event_t, rsi_ble_on_connect_t on_connect,
                                           rsi_ble_on_disconnect_t on_disconnect,
                                           rsi_ble_on_phy_update_complete_t on_phy_update,
                                           rsi_ble_on_data_length_update_t on_data_length_update,
                                           rsi_ble_on_enhance_connect_t on_enhance_connect,
                                           rsi_ble_on_directed_adv_report_event_t,
                                           rsi_ble_on_conn_update_complete_t on_conn_update_complete) {
    return sim::np::ble::call("rsi_ble_gap_register_callbacks", [&](sim::np::ble::Controller& c) {
        c.callbacks.on_connect = on_connect;
        c.callbacks.on_disconnect = on_disconnect;
        c.callbacks.on_phy_update = on_phy_update;
        c.callbacks.on_data_length_update = on_data_length_update;
        c.callbacks.on_enhance_connect = on_enhance_connect;
        c.callbacks.on_conn_update = on_conn_update_complete;
        return SL_STATUS_OK;
    });
}

// Touches only its own two callbacks, so it can come before or after the other register functions
// without undoing them.
sl_status_t rsi_ble_gap_extended_register_callbacks(rsi_ble_on_remote_features_t on_remote_features,
                                                    rsi_ble_on_le_more_data_req_t on_more_data_request) {
    return sim::np::ble::call("rsi_ble_gap_extended_register_callbacks", [&](sim::np::ble::Controller& c) {
        c.callbacks.on_remote_features = on_remote_features;
        c.callbacks.on_more_data = on_more_data_request;
        return SL_STATUS_OK;
    });
}

// Keeps the five callbacks that have an event kind in deliver. The unnamed ones, such as those for
// passkeys, are ignored, so firmware that waits for them is not called.
sl_status_t rsi_ble_smp_register_callbacks(rsi_ble_on_smp_request_t, rsi_ble_on_smp_response_t on_smp_response,
                                           rsi_ble_on_smp_passkey_t, rsi_ble_on_smp_failed_t on_smp_failed,
                                           rsi_ble_on_encrypt_started_t on_encrypt_started,
                                           rsi_ble_on_smp_passkey_display_t, rsi_ble_on_sc_passkey_t,
                                           rsi_ble_on_le_ltk_req_event_t on_le_ltk_request,
                                           rsi_ble_on_le_security_keys_t on_le_security_keys,
                                           rsi_ble_on_cli_smp_response_t, rsi_ble_on_sc_method_t) {
    return sim::np::ble::call("rsi_ble_smp_register_callbacks", [&](sim::np::ble::Controller& c) {
        c.callbacks.on_smp_response = on_smp_response;
        c.callbacks.on_smp_failed = on_smp_failed;
        c.callbacks.on_encrypt_started = on_encrypt_started;
        c.callbacks.on_ltk_request = on_le_ltk_request;
        c.callbacks.on_security_keys = on_le_security_keys;
        return SL_STATUS_OK;
    });
}

// All three arguments are kept, and passing null for one stops its events. Calling again replaces
// the whole group, so pass every callback that should stay.
sl_status_t rsi_ble_gatt_register_callbacks(rsi_ble_on_gatt_write_event_t on_write, rsi_ble_on_mtu_event_t on_mtu,
                                            rsi_ble_on_event_indication_confirmation_t on_indication_confirmation) {
    return sim::np::ble::call("rsi_ble_gatt_register_callbacks", [&](sim::np::ble::Controller& c) {
        c.callbacks.on_write = on_write;
        c.callbacks.on_mtu = on_mtu;
        c.callbacks.on_indication_confirmation = on_indication_confirmation;
        return SL_STATUS_OK;
    });
}

}  // extern "C"
