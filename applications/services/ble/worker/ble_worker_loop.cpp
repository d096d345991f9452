// The worker thread: the controller's events, one flag at a time, in a fixed order.
#include <algorithm>

#include "applications/services/ble/worker/ble_worker_i.h"
#include "nimo/core/log.h"

namespace {

// Only a request: max_payload_size does not follow from it, but from the MTU event that on_mtu
// handles.
constexpr uint8_t kRequestedMtu = 240;
// Counted in units of 1.25 ms, so 8 × 1.25 ms makes the 10 ms.
constexpr uint16_t kConnectionInterval = 8;  // 10 ms
// Counted in units of 10 ms, unlike the interval: 2000 × 10 ms makes the 20 s.
constexpr uint16_t kSupervisionTimeout = 2000;  // 20 s
// A phone that has not exchanged MTUs takes ATT's default.
constexpr uint16_t kDefaultAttMtu = 23;
// ATT puts a one-byte opcode and a two-byte handle before a notification's value, so the default
// MTU of 23 leaves 20 bytes.
constexpr uint16_t kDefaultAttPayload = kDefaultAttMtu - 3;
constexpr uint8_t kNoInputNoOutput = 3;
// Bit 0 of the reply type built in on_ltk_request; a negative reply leaves it clear.
constexpr uint8_t kLtkGiven = 1;

// Sets up one connection. The state set here turns a second connection flag into a no-op until
// on_disconnected moves the state on. The two requests to the controller may fail: that is only
// logged, and the connection stands with what it has.
void on_connected(BleWorker* worker) {
    // Both connection events of one connection may each wake the worker.
    if(worker->state == BleWorkerStateConnected) return;
    NIMO_LOG_I(kBleWorkerTag, "Connected, str_remote_address : %s", worker->str_remote_address);
    worker->state = BleWorkerStateConnected;
    // The smallest payload ATT guarantees holds until on_mtu learns of a larger one; a value left
    // from the previous connection could be too long for this phone.
    worker->max_payload_size = kDefaultAttPayload;
    worker->data_length_retries = 0;
    worker->phy_retries = 0;
    sl_status_t status = rsi_ble_mtu_exchange_event(worker->remote_dev_address, kRequestedMtu);
    if(status == SL_STATUS_OK) {
        NIMO_LOG_I(kBleWorkerTag, "MTU sent");
    } else {
        NIMO_LOG_W(kBleWorkerTag, "MTU request cmd failed with error code = 0x%08lx", static_cast<unsigned long>(status));
    }
    // Minimum and maximum are the same, so exactly 10 ms is asked for, and the 0 is the latency:
    // no connection event may be skipped.
    status = rsi_ble_conn_params_update(worker->remote_dev_address, kConnectionInterval, kConnectionInterval, 0,
                                        kSupervisionTimeout);
    if(status != SL_STATUS_OK) {
        NIMO_LOG_W(kBleWorkerTag, "Failed to update connection parameters, error code : 0x%08lx",
                   static_cast<unsigned long>(status));
    }
    worker->connected = true;
}

// What belonged to the lost connection is cleared before advertising restarts, so that the next
// phone does not start with the previous one's subscriptions or a pending PHY request.
void on_disconnected(BleWorker* worker) {
    NIMO_LOG_I(kBleWorkerTag, "Disconnected, str_remote_address : %s", worker->str_remote_address);
    worker->connected = false;
    worker->phy_due = false;
    ble_worker_reset_cccds(worker);
    // A notification buffer the phone never freed is free again for the next one.
    if(nimo_semaphore_get_count(worker->notification_sem) == 0) nimo_semaphore_release(worker->notification_sem);
    // Either outcome leaves the connected state, without which on_connected would ignore the next
    // connection.
    worker->state = ble_worker_restart_advertising(worker) ? BleWorkerStateAdvertising : BleWorkerStateError;
}

void on_phy_update_complete(const BleWorker* worker) {
    NIMO_LOG_I(kBleWorkerTag, "Tx Phy rate = 0x%x  and Rx Phy rate = 0x%x", worker->app_phy_update_complete.TxPhy,
               worker->app_phy_update_complete.RxPhy);
}

void on_conn_update(const BleWorker* worker) {
    const rsi_ble_event_conn_update_t& update = worker->event_conn_update_complete;
    NIMO_LOG_I(kBleWorkerTag,
               "Connection parameters update completed \r\n Connection interval = %d, Latency = %d, Supervision "
               "Timeout = %d",
               update.conn_interval, update.conn_latency, update.timeout);
}

// Turns the MTU reported for the link into the longest value a notification can carry. An MTU of
// 240 gives 237 bytes; a reported 10 is raised to 23 first and gives 20, so the subtraction cannot
// wrap below zero.
void on_mtu(BleWorker* worker) {
    const uint16_t mtu = worker->app_ble_mtu_event.mtu_size;
    NIMO_LOG_I(kBleWorkerTag, "MTU size received from remote device(%s) is %u", worker->str_remote_address,
               static_cast<unsigned>(mtu));
    // ATT's MTU is never below its default, whatever the event says.
    worker->max_payload_size = static_cast<uint16_t>(std::max(mtu, kDefaultAttMtu) - 3);
    NIMO_LOG_I(kBleWorkerTag, "Max payload size: %u", static_cast<unsigned>(worker->max_payload_size));
    sl_status_t status = rsi_ble_set_wo_resp_notify_buf_info(worker->remote_dev_address, 1, 1);
    if(status == SL_STATUS_OK) {
        NIMO_LOG_I(kBleWorkerTag, "Buffer configuration done for notify and set_att cmds buf mode = %d , max buff count =%d",
                   1, 1);
    } else {
        NIMO_LOG_W(kBleWorkerTag, "Failed to set the buffer configuration mode, error: 0x%08lx",
                   static_cast<unsigned long>(status));
    }
}

// The state left behind is the only trace of how the stop went, Idle or Error; the thread ends in
// both cases, because handle returns false after this call.
void on_exit(BleWorker* worker) {
    sl_status_t status = rsi_ble_stop_advertising();
    if(status == SL_STATUS_OK) {
        worker->state = BleWorkerStateIdle;
        return;
    }
    NIMO_LOG_W(kBleWorkerTag, "Unable to stop advertise: 0x%08lx", static_cast<unsigned long>(status));
    worker->state = BleWorkerStateError;
}

// Answers a pairing request as a device with neither keys nor display. Clearing
// pairing_info_available has two effects: on_ltk_request refuses the old key from now on, and
// on_encrypt_started stores the new bond once encryption is up.
void on_smp_response(BleWorker* worker) {
    NIMO_LOG_I(kBleWorkerTag, "BLEWorkerSmpResponse");
    sl_status_t status = rsi_ble_smp_pair_response(worker->remote_dev_address, kNoInputNoOutput, 1);
    if(status != SL_STATUS_OK) NIMO_LOG_W(kBleWorkerTag, "Passkey Status: %lX", static_cast<unsigned long>(status));
    // The new pairing replaces the old bond.
    worker->pairing_info_available = 0;
}

// A failed save is only logged; pairing_info_available is not taken back, so the bond still counts
// as present in this worker.
void save_bond(BleWorker* worker) {
    if(ble_security_save_data(worker->security_data)) {
        NIMO_LOG_I(kBleWorkerTag, "Security data saved");
    } else {
        NIMO_LOG_W(kBleWorkerTag, "Failed to save Security");
    }
}

// Only the first encryption after a pairing gets past the check and writes the bond. A phone that
// returns with a known bond finds the flag at 1, and nothing is stored again.
void on_encrypt_started(BleWorker* worker) {
    NIMO_LOG_I(kBleWorkerTag, "BLEWorkerSmpEncryptStarted");
    if(worker->pairing_info_available != 0) return;
    worker->pairing_info_available = 1;
    save_bond(worker);
}

// The phone wants to encrypt with a key from an earlier pairing. Without a bond the answer is a
// negative reply, type 0 and no key; with one, the stored local key goes back.
void on_ltk_request(BleWorker* worker) {
    NIMO_LOG_I(kBleWorkerTag, "BLEWorkerSmpLtkRequest");
    if(worker->pairing_info_available == 0) {
        NIMO_LOG_I(kBleWorkerTag, "Not paired device");
        sl_status_t status = rsi_ble_ltk_req_reply(worker->remote_dev_address, 0, nullptr);
        if(status != SL_STATUS_OK) {
            NIMO_LOG_W(kBleWorkerTag, "ltk negative req reply cmd failed with reason = %lx \n",
                       static_cast<unsigned long>(status));
        }
        return;
    }
    const rsi_bt_event_encryption_enabled_t* ltk = ble_security_get_pairing_data(worker->security_data);
    // Bit 0 says that a key follows, and bit 7 carries sc_enable. With enabled and sc_enable both
    // 1 the result is 1 | 1 | 0x80 = 0x81; with both 0 it is 1.
    const auto reply_type = static_cast<uint8_t>(kLtkGiven | ltk->enabled | (ltk->sc_enable << 7));
    sl_status_t status = rsi_ble_ltk_req_reply(worker->remote_dev_address, reply_type, ltk->localltk);
    if(status != SL_STATUS_OK) {
        NIMO_LOG_W(kBleWorkerTag, "ltk req reply cmd failed with reason = %lx", static_cast<unsigned long>(status));
    }
    NIMO_LOG_I(kBleWorkerTag, "Paired device");
}

// The bond is written again only when ble_security_rpa_enable returns true; otherwise the stored
// data stays as it was.
void on_security_keys(BleWorker* worker) {
    NIMO_LOG_I(kBleWorkerTag, "BLEWorkerSmpSecurityKeys");
    if(ble_security_rpa_enable(worker->security_data)) save_bond(worker);
}

// The connection's events, in their order. False when the worker is to end.
bool handle(BleWorker* worker, uint32_t flags) {
    // One wake may bring several flags, and they do not tell which came first, so the order of
    // these tests decides. If a new connection and its loss arrive together, the link is set up
    // and then taken down, and the worker ends up advertising again.
    if(flags & BLEWorkerEvtConnected) on_connected(worker);
    if(flags & BLEWorkerEvtDisconnected) on_disconnected(worker);
    if(flags & BLEWorkerEvtReceveRemoteFeatures) ble_worker_on_remote_features(worker);
    if(flags & BLEWorkerEvtDataLengthChange) ble_worker_on_data_length_change(worker);
    if(flags & BLEWorkerEvtPhyUpdateComplete) on_phy_update_complete(worker);
    if(flags & BLEWorkerEvtConnUpdate) on_conn_update(worker);
    if(flags & BLEWorkerEvtMtu) on_mtu(worker);
    if(flags & BLEWorkerEvtWrite) ble_worker_on_write(worker);
    // Placed before the pairing flags, so those that arrive in the same wake as the exit are
    // dropped.
    if(flags & BLEWorkerEvtExit) {
        on_exit(worker);
        return false;
    }
    // A response must be handled before the start of encryption: it clears pairing_info_available,
    // which on_encrypt_started tests to decide on saving.
    if(flags & BLEWorkerSmpResponse) on_smp_response(worker);
    if(flags & BLEWorkerSmpEncryptStarted) on_encrypt_started(worker);
    if(flags & BLEWorkerSmpLtkRequest) on_ltk_request(worker);
    if(flags & BLEWorkerSmpSecurityKeys) on_security_keys(worker);
    return true;
}

}  // namespace

// Runs until the exit flag. Each round waits for flags no longer than ble_worker_link_wait allows,
// so that link work can fall due without any event.
int32_t ble_worker_thread(void* context) {
    auto* worker = static_cast<BleWorker*>(context);
    NIMO_LOG_D(kBleWorkerTag, "Worker Thread Start");
    for(;;) {
        const uint32_t flags = nimo_thread_flags_wait(BLEWorkerEvtAll, NimoFlagWaitAny, ble_worker_link_wait(worker));
        // An error result is not a set of events and must not reach handle, but the link work
        // below still gets its turn.
        if(!(flags & NimoFlagError) && !handle(worker, flags)) return 0;
        ble_worker_on_link_due(worker);
    }
}
