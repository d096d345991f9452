// The data path: what a phone writes goes to the service objects, what the
// host publishes goes to the phone, and the host completes the phone's writes.
#include <string.h>

#include <algorithm>

#include "applications/services/ble/worker/ble_worker_i.h"
#include "nimo/core/critical.h"
#include "nimo/core/log.h"

namespace {

constexpr uint8_t kWriteRequest = 2;
constexpr uint8_t kPhoneNotification = 3;
constexpr uint8_t kPhoneIndication = 4;
constexpr uint16_t kSubscribedHandle = 29;
constexpr uint8_t kCccdNotify = 0x01;
constexpr uint8_t kCccdIndicate = 0x02;
constexpr uint8_t kCccdSize = 2;
constexpr uint32_t kLockTimeoutMs = 1000;
constexpr uint32_t kSendTimeoutMs = 1000;
// ATT error codes of a refused write.
constexpr uint8_t kAttAccepted = 0x00;
constexpr uint8_t kAttInvalidLength = 0x0D;
constexpr uint8_t kAttUnlikelyError = 0x0E;

void respond(const BleWorker* worker, uint8_t code) {
    sl_status_t status = rsi_ble_gatt_write_response(worker->remote_dev_address, code);
    if(status != SL_STATUS_OK) NIMO_LOG_W(kBleWorkerTag, "Recv fail %08lX", static_cast<unsigned long>(status));
}

// A CCCD holds two bytes; its first says what the phone subscribed to.
uint8_t write_cccd(BleCharacteristicObject* ch, const rsi_ble_event_write_t& write) {
    if(write.length == 0 || write.length > kCccdSize) return kAttInvalidLength;
    ble_characteristic_set_cccd_value(ch, write.att_value[0]);
    return kAttAccepted;
}

// The phone's answer waits for the host's confirmation, unless the write is refused.
void write_value(BleWorker* worker, BleServiceObject* service, BleCharacteristicObject* ch,
                 const rsi_ble_event_write_t& write, uint16_t handle) {
    if(!ble_characteristic_set_data(ch, write.att_value, write.length)) {
        NIMO_LOG_W(kBleWorkerTag, "Refused %u bytes for %04X", static_cast<unsigned>(write.length),
                   static_cast<unsigned>(handle));
        respond(worker, kAttInvalidLength);
        return;
    }
    ble_service_enqueue_run(service);
}

void write_entry(BleWorker* worker, const BleServiceEntry& entry, const rsi_ble_event_write_t& write,
                 uint16_t handle) {
    if(ble_service_lock(entry.service, kLockTimeoutMs) != NimoStatusOk) {
        NIMO_LOG_W(kBleWorkerTag, "%s - service lock failed", entry.service->config->name);
        respond(worker, kAttUnlikelyError);
        return;
    }
    BleCharacteristicObject* ch = entry.service->chars[entry.char_index];
    if(ble_characteristic_is_cccd_handle(ch, handle)) {
        respond(worker, write_cccd(ch, write));
    } else {
        write_value(worker, entry.service, ch, write, handle);
    }
    ble_service_unlock(entry.service);
}

void send_local(uint16_t handle, uint16_t data_size, const uint8_t* data) {
    sl_status_t status = rsi_ble_set_local_att_value(handle, std::min<uint16_t>(data_size, RSI_BLE_MAX_DATA_LEN), data);
    if(status != SL_STATUS_OK) NIMO_LOG_W(kBleWorkerTag, "Send fail %08lX", static_cast<unsigned long>(status));
}

// False when the rest of the value is to be dropped.
bool indicate(BleWorker* worker, uint16_t handle, uint16_t size, const uint8_t* chunk) {
    // A confirmation that came after its wait ended must not stand for this one.
    nimo_semaphore_acquire(worker->indication_sem, 0);
    sl_status_t status = rsi_ble_indicate_value(worker->remote_dev_address, handle, size, chunk);
    if(status != SL_STATUS_OK) {
        NIMO_LOG_W(kBleWorkerTag, "Send fail %08lX", static_cast<unsigned long>(status));
        return false;
    }
    if(nimo_semaphore_acquire(worker->indication_sem, kSendTimeoutMs) != NimoStatusOk) {
        NIMO_LOG_W(kBleWorkerTag, "Indication not confirmed for %04X", static_cast<unsigned>(handle));
        return false;
    }
    return true;
}

void notify(BleWorker* worker, uint16_t handle, uint16_t size, const uint8_t* chunk) {
    if(nimo_semaphore_acquire(worker->notification_sem, kSendTimeoutMs) != NimoStatusOk) {
        NIMO_LOG_W(kBleWorkerTag, "Notification failed for %04X", static_cast<unsigned>(handle));
    }
    sl_status_t status = rsi_ble_notify_value(worker->remote_dev_address, handle, size, chunk);
    if(status != SL_STATUS_OK) NIMO_LOG_W(kBleWorkerTag, "Send fail %08lX", static_cast<unsigned long>(status));
}

}  // namespace

void ble_worker_on_write(BleWorker* worker) {
    rsi_ble_event_write_t write;
    {
        // The slot is the SDK thread's to overwrite at any moment.
        nimo::CriticalSection guard;
        write = worker->app_ble_write_event;
    }
    // The event holds at most RSI_BLE_MAX_DATA_LEN value bytes, whatever its length says.
    write.length = std::min<uint8_t>(write.length, RSI_BLE_MAX_DATA_LEN);
    if(write.pkt_type == kPhoneNotification) {
        NIMO_LOG_W(kBleWorkerTag, "Notification event");
        return;
    }
    if(write.pkt_type == kPhoneIndication) {
        NIMO_LOG_W(kBleWorkerTag, "Indication event");
        return;
    }
    if(write.pkt_type != kWriteRequest) return;
    const auto handle = static_cast<uint16_t>(write.handle[0] | write.handle[1] << 8);
    if(handle == kSubscribedHandle) NIMO_LOG_W(kBleWorkerTag, "Subscribed!");
    const BleServiceEntry* entry = worker->service_dict.find(handle);
    if(entry == nullptr) {
        NIMO_LOG_W(kBleWorkerTag, "Not found: %04X", static_cast<unsigned>(handle));
        respond(worker, kAttAccepted);
        return;
    }
    write_entry(worker, *entry, write, handle);
}

void ble_worker_reset_cccds(BleWorker* worker) {
    worker->service_dict.for_each([](uint32_t, BleServiceEntry& entry) {
        if(ble_service_lock(entry.service, kLockTimeoutMs) != NimoStatusOk) return;
        ble_characteristic_set_cccd_value(entry.service->chars[entry.char_index], 0);
        ble_service_unlock(entry.service);
    });
}

extern "C" {

void ble_worker_send(uint16_t handle, uint16_t data_size, const uint8_t* data, uint16_t cccd_value) {
    BleWorker* worker = ble_worker;
    if(worker == nullptr || data == nullptr) return;
    if(!worker->connected || !(cccd_value & (kCccdNotify | kCccdIndicate))) {
        // A later read returns the whole value, not its last chunk.
        send_local(handle, data_size, data);
        return;
    }
    for(uint16_t offset = 0; offset < data_size;) {
        const auto size = std::min<uint16_t>(worker->max_payload_size, static_cast<uint16_t>(data_size - offset));
        if(cccd_value & kCccdIndicate) {
            if(!indicate(worker, handle, size, data + offset)) return;
        } else {
            notify(worker, handle, size, data + offset);
        }
        offset = static_cast<uint16_t>(offset + size);
    }
}

// The phone has one write outstanding at a time, whichever handle the host names.
void ble_worker_receive_confirm(uint16_t /*handle*/, uint8_t cccd_value) {
    BleWorker* worker = ble_worker;
    if(worker == nullptr) return;
    sl_status_t status = (worker->connected && (cccd_value & kCccdIndicate))
                             ? rsi_ble_indicate_confirm(worker->remote_dev_address)
                             : rsi_ble_gatt_write_response(worker->remote_dev_address, kAttAccepted);
    if(status != SL_STATUS_OK) NIMO_LOG_W(kBleWorkerTag, "Recv fail %08lX", static_cast<unsigned long>(status));
}

}  // extern "C"
