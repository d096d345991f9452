// Link negotiation after a connection: a longer data length, then the 2M PHY,
// each retried a few times while the phone stays connected.
#include "applications/services/ble/worker/ble_worker_i.h"
#include "nimo/core/kernel.h"
#include "nimo/core/log.h"

namespace {

// Negotiates a faster link in steps driven by worker events. The phone's features lead to a data
// length request; the resulting change sets a deadline, and once that passes
// ble_worker_on_link_due asks for the 2M PHY. ble_worker_link_wait tells the worker how long it
// may sleep meanwhile, so nothing here blocks. Failed requests come back through the worker's own
// thread flags.
constexpr uint16_t kDataLengthOctets = 251;
constexpr uint16_t kDataLengthTime = 0x4290;  // 17040 µs
constexpr uint8_t kPhy2M = 2;
constexpr uint32_t kPhyRetryDelayMs = 500;
constexpr uint8_t kMaxRetries = 3;
constexpr uint16_t kFeatureDataLength = 1u << 5;
constexpr uint16_t kFeature2MPhy = 1u << 8;

uint16_t features(const BleWorker* worker) {
    const uint8_t* bytes = worker->remote_dev_feature.remote_features;
    // Bytes 0x20, 0x01 give 0x0120, which has both feature bits set.
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

bool still_connected(const BleWorker* worker) {
    return worker->state == BleWorkerStateConnected;
}

// Raises `flag` to try again; false once the retries are spent or the phone has gone.
bool retry(BleWorker* worker, uint8_t* retries, uint32_t flag) {
    // Three retries after the first attempt make four requests at most for one counter.
    if(*retries >= kMaxRetries || !still_connected(worker)) return false;
    (*retries)++;
    // The flag goes to the calling thread, so this works only from the worker thread.
    nimo_thread_flags_set(nimo_thread_get_current_id(), flag);
    return true;
}

void request_phy(BleWorker* worker) {
    sl_status_t status = rsi_ble_setphy(worker->remote_dev_address, kPhy2M, kPhy2M, 0);
    if(status == SL_STATUS_OK) return;
    // A disallowed command is given up at once. Other failures raise the data length event again,
    // so the next try waits out the delay once more; the warning appears only when giving up.
    if(status == RSI_BLE_ERROR_COMMAND_DISALLOWED ||
       !retry(worker, &worker->phy_retries, BLEWorkerEvtDataLengthChange)) {
        NIMO_LOG_W(kBleWorkerTag, "Failed to set phy, error code : 0x%08lx", static_cast<unsigned long>(status));
    }
}

}  // namespace

void ble_worker_on_remote_features(BleWorker* worker) {
    const uint16_t supported = features(worker);
    NIMO_LOG_I(kBleWorkerTag, "Feature received is 0x%04X", static_cast<unsigned>(supported));
    if(!still_connected(worker)) return;
    // With both features the PHY request is left to the data length change that follows; it is
    // made directly only when there will be none.
    if(supported & kFeatureDataLength) {
        sl_status_t status = rsi_ble_set_data_len(worker->remote_dev_address, kDataLengthOctets, kDataLengthTime);
        if(status != SL_STATUS_OK) {
            NIMO_LOG_W(kBleWorkerTag, "Failed to set data length, error code : 0x%08lx",
                       static_cast<unsigned long>(status));
            retry(worker, &worker->data_length_retries, BLEWorkerEvtReceveRemoteFeatures);
        }
    } else if(supported & kFeature2MPhy) {
        request_phy(worker);
    }
}

void ble_worker_on_data_length_change(BleWorker* worker) {
    const rsi_ble_event_data_length_update_t& update = worker->data_length_update;
    NIMO_LOG_I(kBleWorkerTag, "Max_tx_octets: %d\r\nMax_tx_time: %d\r\nMax_rx_octets: %d\r\nMax_rx_time: %d",
               update.MaxTxOctets, update.MaxTxTime, update.MaxRxOctets, update.MaxRxTime);
    if(!(features(worker) & kFeature2MPhy) || !still_connected(worker)) return;
    // The worker goes on with other events meanwhile; a disconnection cancels the request.
    worker->phy_due = true;
    // Another change during the wait moves the deadline, leaving a single request pending.
    worker->phy_due_tick = nimo_get_tick() + kPhyRetryDelayMs;
}

uint32_t ble_worker_link_wait(const BleWorker* worker) {
    if(!worker->phy_due) return NimoWaitForever;
    // The signed difference survives the tick counter's wrap: due at 0x10 with the tick at
    // 0xFFFFFFF0 leaves 32. A passed deadline is negative and gives 0.
    const auto remaining = static_cast<int32_t>(worker->phy_due_tick - nimo_get_tick());
    return remaining > 0 ? static_cast<uint32_t>(remaining) : 0;
}

void ble_worker_on_link_due(BleWorker* worker) {
    if(!worker->phy_due || ble_worker_link_wait(worker) != 0) return;
    // Cleared even if the phone has gone; otherwise the wait would stay 0 and the worker would
    // never sleep.
    worker->phy_due = false;
    if(still_connected(worker)) request_phy(worker);
}
