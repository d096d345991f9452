// The controller's events, in the SDK's event thread: each is copied into
// the worker's slot for its kind and the worker thread is woken for it.
#include <string.h>

#include "applications/services/ble/worker/ble_worker_i.h"
#include "nimo/core/log.h"

namespace {

// Hands the controller's events from the SDK's thread to the worker thread. A handler that passes
// data on stores it first and raises the flag second, so the worker finds it in place when it
// wakes; a kind of event has one slot, and a newer event replaces an older one. The two handlers
// that pace sending release semaphores instead, and several others just log. The handlers use
// `ble_worker` unchecked, so it, its semaphores and its security data must exist before
// ble_worker_register_callbacks runs.
void set_peer(const uint8_t* address) {
    memcpy(ble_worker->remote_dev_address, address, RSI_DEV_ADDR_LEN);
    ble_worker_address_to_text(address, ble_worker->str_remote_address);
}

void on_adv_report(rsi_ble_event_adv_report_t*) {
    NIMO_LOG_W(kBleWorkerTag, "ble_worker_on_adv_report_event");
}

void on_connect(rsi_ble_event_conn_status_t* connection) {
    set_peer(connection->dev_addr);
    ble_worker_raise(BLEWorkerEvtConnected);
}

void on_enhance_connect(rsi_ble_event_enhance_conn_status_t* connection) {
    // Both kinds of connection event end in the same flag, so the worker need not know which one
    // the controller sent.
    set_peer(connection->dev_addr);
    ble_worker_raise(BLEWorkerEvtConnected);
}

void on_disconnect(rsi_ble_event_disconnect_t* disconnection, uint16_t) {
    set_peer(disconnection->dev_addr);
    ble_worker_raise(BLEWorkerEvtDisconnected);
}

void on_phy_update(rsi_ble_event_phy_update_t* update) {
    ble_worker->app_phy_update_complete = *update;
    ble_worker_raise(BLEWorkerEvtPhyUpdateComplete);
}

void on_data_length_update(rsi_ble_event_data_length_update_t* update) {
    ble_worker->data_length_update = *update;
    ble_worker_raise(BLEWorkerEvtDataLengthChange);
}

void on_directed_adv_report(rsi_ble_event_directedadv_report_t*) {
    NIMO_LOG_W(kBleWorkerTag, "rsi_ble_on_directed_adv_report_event");
}

void on_conn_update_complete(rsi_ble_event_conn_update_t* update, uint16_t) {
    ble_worker->event_conn_update_complete = *update;
    ble_worker_raise(BLEWorkerEvtConnUpdate);
}

void on_remote_features(rsi_ble_event_remote_features_t* features) {
    // Kept beyond this event: the link code reads the features again after a data length change to
    // decide on the 2M PHY.
    ble_worker->remote_dev_feature = *features;
    ble_worker_raise(BLEWorkerEvtReceveRemoteFeatures);
}

// The permits are given here rather than by the worker thread, so that a
// worker waiting for a service's lock cannot hold up the send that owns it.
void on_more_data(rsi_ble_event_le_dev_buf_ind_t*) {
    nimo_semaphore_release(ble_worker->notification_sem);
}

void on_indication_confirmation(uint16_t status, rsi_ble_set_att_resp_t*) {
    // A failed status still gives the permit below, so indicate() does not sit out its one-second
    // wait; it learns that the exchange ended, not how.
    if(status != 0) NIMO_LOG_W(kBleWorkerTag, "Indicate_CB: %d", status);
    nimo_semaphore_release(ble_worker->indication_sem);
}

void on_write(uint16_t, rsi_ble_event_write_t* write) {
    // Handle, packet type and bytes travel together in this slot; ble_worker_on_write takes its
    // own copy before acting on them.
    ble_worker->app_ble_write_event = *write;
    ble_worker_raise(BLEWorkerEvtWrite);
}

void on_mtu(rsi_ble_event_mtu_t* mtu) {
    ble_worker->app_ble_mtu_event = *mtu;
    // Only the text form is refreshed; requests go on using the binary address that set_peer
    // stored.
    ble_worker_address_to_text(mtu->dev_addr, ble_worker->str_remote_address);
    ble_worker_raise(BLEWorkerEvtMtu);
}

void on_smp_request(rsi_bt_event_smp_req_t*) {
    NIMO_LOG_W(kBleWorkerTag, "rsi_ble_on_smp_request");
}

void on_smp_response(rsi_bt_event_smp_resp_t* response) {
    ble_worker->rsi_bt_event_smp_resp = *response;
    ble_worker_raise(BLEWorkerSmpResponse);
}

void on_smp_passkey(rsi_bt_event_smp_passkey_t*) {
    NIMO_LOG_W(kBleWorkerTag, "rsi_ble_on_smp_passkey");
}

void on_smp_failed(uint16_t status, rsi_bt_event_smp_failed_t*) {
    NIMO_LOG_W(kBleWorkerTag, "rsi_ble_on_smp_failed status: %X", status);
}

// Only a new pairing's encryption hands out a key; a bonded phone coming
// back encrypts with the stored one, which stays as it is.
void on_encrypt_started(uint16_t status, rsi_bt_event_encryption_enabled_t* encryption) {
    // Leaving before the flag is raised keeps a failed encryption from the worker and the stored
    // key untouched.
    if(status != 0) {
        NIMO_LOG_W(kBleWorkerTag, "rsi_ble_on_encrypt_started status: %X", status);
        return;
    }
    if(ble_worker->pairing_info_available == 0) ble_security_set_pairing_data(ble_worker->security_data, encryption);
    ble_worker_raise(BLEWorkerSmpEncryptStarted);
}

void on_ltk_request(rsi_bt_event_le_ltk_request_t* request) {
    ble_worker->ble_ltk_req = *request;
    ble_worker_raise(BLEWorkerSmpLtkRequest);
}

void on_security_keys(rsi_bt_event_le_security_keys_t* keys) {
    // Goes to the security data rather than to a slot of the worker; directed advertising later
    // takes the phone's identity address from this record.
    ble_security_set_rpa_data(ble_worker->security_data, keys);
    ble_worker_raise(BLEWorkerSmpSecurityKeys);
}

void on_cli_smp_response(rsi_bt_event_smp_resp_t*) {
    NIMO_LOG_W(kBleWorkerTag, "ble_on_cli_smp_response_event");
}

void on_sc_method(rsi_bt_event_sc_method_t*) {
    NIMO_LOG_W(kBleWorkerTag, "rsi_ble_on_sc_method");
}

}  // namespace

void ble_worker_register_callbacks(void) {
    rsi_ble_gap_register_callbacks(on_adv_report, on_connect, on_disconnect, on_phy_update, on_data_length_update,
                                   on_enhance_connect, on_directed_adv_report, on_conn_update_complete);
    // Handlers are matched to events by position alone, so the two null entries must stay to keep
    // the later ones in place.
    rsi_ble_smp_register_callbacks(on_smp_request, on_smp_response, on_smp_passkey, on_smp_failed, on_encrypt_started,
                                   nullptr, nullptr, on_ltk_request, on_security_keys, on_cli_smp_response,
                                   on_sc_method);
    rsi_ble_gap_extended_register_callbacks(on_remote_features, on_more_data);
    rsi_ble_gatt_register_callbacks(on_write, on_mtu, on_indication_confirmation);
}
