// The worker object: initialisation, start, stop and forgetting the bond, in
// the BLE service thread.
#include <stdio.h>

#include "applications/services/ble/worker/ble_worker_i.h"
#include "nimo/core/log.h"
#include "rsi_bt.h"

namespace {

// Owns the single BLE worker: creates it once, runs its thread while BLE is on, and removes the
// bond on request. ble_worker_init has to come first, since start, stop and forgetting just log a
// warning without a worker. Starting begins advertising and then the thread; stopping raises an
// exit flag and waits for the thread to end.
constexpr uint32_t kWorkerStackSize = 2048;
constexpr uint16_t kDefaultPayloadSize = 237;
constexpr uint16_t kAppearanceUuid = 0x2A01;
constexpr uint16_t kLastGapHandle = 30;
constexpr uint8_t kAppearanceValue[] = {0xC0, 0x00};

BleWorker* create_worker(void) {
    auto* worker = new BleWorker{};
    worker->state = BleWorkerStateIdle;
    // The thread is only allocated here and runs from ble_worker_start on.
    worker->thread = nimo_thread_alloc_ex("BleWorker", kWorkerStackSize, ble_worker_thread, worker);
    // Starts empty, so an acquire waits for a release, whereas notification_sem starts full and
    // lets the first acquire through.
    worker->indication_sem = nimo_semaphore_alloc(1, 0);
    worker->notification_sem = nimo_semaphore_alloc(1, 1);
    worker->max_payload_size = kDefaultPayloadSize;
    worker->security_data = ble_security_alloc();
    return worker;
}

// Without the address the controller keeps the random address it has.
void read_local_address(void) {
    uint8_t address[RSI_DEV_ADDR_LEN] = {};
    sl_status_t status = rsi_bt_get_local_device_address(address);
    if(status != SL_STATUS_OK) {
        NIMO_LOG_W(kBleWorkerTag, "Get local device address failed = 0x%08lx", static_cast<unsigned long>(status));
        return;
    }
    char text[18];
    ble_worker_address_to_text(address, text);
    NIMO_LOG_I(kBleWorkerTag, "Local device address %s", text);
    status = rsi_ble_set_random_address_with_value(address);
    if(status != SL_STATUS_OK) {
        NIMO_LOG_W(kBleWorkerTag, "Failed to set address: %08lX", static_cast<unsigned long>(status));
    }
}

// A characteristic declaration's value: properties, value handle, UUID.
bool declares_appearance(const rsi_ble_resp_local_att_value_t& value, uint16_t* value_handle) {
    // One byte of properties, two of handle and two of a 16-bit UUID make 5; a 128-bit UUID would
    // give 19. The bytes 02 05 00 01 2A yield UUID 0x2A01 and value handle 5.
    if(value.data_len != 5) return false;
    if((value.data[3] | value.data[4] << 8) != kAppearanceUuid) return false;
    *value_handle = static_cast<uint16_t>(value.data[1] | value.data[2] << 8);
    return true;
}

void set_appearance(void) {
    // Handles that cannot be read are skipped. The first match ends the search even if writing the
    // value fails, so the last log line means that no declaration was found.
    for(uint16_t handle = 1; handle <= kLastGapHandle; handle++) {
        rsi_ble_resp_local_att_value_t value{};
        if(rsi_ble_get_local_att_value(handle, &value) != SL_STATUS_OK) {
            NIMO_LOG_I(kBleWorkerTag, "Take next handle");
            continue;
        }
        uint16_t value_handle = 0;
        if(!declares_appearance(value, &value_handle)) continue;
        sl_status_t status = rsi_ble_set_local_att_value(value_handle, sizeof(kAppearanceValue), kAppearanceValue);
        if(status != SL_STATUS_OK) {
            NIMO_LOG_W(kBleWorkerTag, "Status: %04lX", static_cast<unsigned long>(status));
        }
        return;
    }
    NIMO_LOG_I(kBleWorkerTag, "Exit");
}

bool thread_running(const BleWorker* worker) {
    // A thread that is still starting or stopping counts as running too.
    return nimo_thread_get_state(worker->thread) != NimoThreadStateStopped;
}

bool initialised(void) {
    if(ble_worker != nullptr) return true;
    NIMO_LOG_W(kBleWorkerTag, "BLE not initialised");
    return false;
}

}  // namespace

BleWorker* ble_worker = nullptr;

// `text` needs room for 18 characters: 17 for the address and the terminating zero. The address is
// stored lowest byte first, hence the reversed order.
void ble_worker_address_to_text(const uint8_t* address, char* text) {
    snprintf(text, 18, "%02X:%02X:%02X:%02X:%02X:%02X", address[5], address[4], address[3], address[2], address[1],
             address[0]);
}

void ble_worker_raise(uint32_t flags) {
    // Flags raised while the thread is stopped are dropped, not kept for the next start.
    if(ble_worker == nullptr || !thread_running(ble_worker)) return;
    nimo_thread_flags_set(nimo_thread_get_id(ble_worker->thread), flags);
}

extern "C" {

void ble_worker_init(void) {
    if(ble_worker != nullptr) return;
    BleWorker* worker = create_worker();
    // Published before the callbacks are registered, because ble_worker_raise drops flags while
    // this pointer is null.
    ble_worker = worker;
    read_local_address();
    ble_worker_register_callbacks();
    sl_status_t status = rsi_bt_set_local_name(ble_worker_local_name());
    if(status != SL_STATUS_OK) {
        NIMO_LOG_W(kBleWorkerTag, "Failed to set local name, error code : 0x%08lx", static_cast<unsigned long>(status));
    }
    ble_worker_log_advertising();
    // Also 0 when a bond was loaded but the controller refused the address resolution setup.
    worker->pairing_info_available = ble_security_init(worker->security_data) ? 1 : 0;
    set_appearance();
}

void ble_worker_start(void) {
    if(!initialised()) return;
    BleWorker* worker = ble_worker;
    // A worker left in Error by a failed stop has no thread and may start again.
    if(worker->state != BleWorkerStateIdle && thread_running(worker)) {
        NIMO_LOG_W(kBleWorkerTag, "BLE not in Idle state, skip advertise start");
        return;
    }
    ble_worker_restart_advertising(worker);
    // Set before the thread starts, so that the thread finds the Advertising state from its first
    // step.
    worker->state = BleWorkerStateAdvertising;
    nimo_thread_start(worker->thread);
}

void ble_worker_stop(void) {
    if(!initialised()) return;
    if(thread_running(ble_worker)) {
        ble_worker_raise(BLEWorkerEvtExit);
        // Blocks until the thread has ended, so this must not be called from the worker thread,
        // which would wait for itself.
        nimo_thread_join(ble_worker->thread);
    }
    NIMO_LOG_I(kBleWorkerTag, "BLE Stopped");
}

bool ble_worker_forget_pairing(void) {
    if(!initialised()) return false;
    BleWorker* worker = ble_worker;
    // Remembered so that advertising resumes at the end only if it was on. It is stopped first
    // because the resolving list may not be changeable while advertising uses it.
    const bool advertising = worker->state == BleWorkerStateAdvertising;
    if(advertising) {
        if(rsi_ble_stop_advertising() == SL_STATUS_OK) {
            NIMO_LOG_I(kBleWorkerTag, "Stopping adv");
        } else {
            NIMO_LOG_W(kBleWorkerTag, "Unable to stop adv");
        }
    }
    // A refusal by the controller does not keep the bond: deletion goes on, and the return value
    // reports the store's answer alone.
    ble_security_rpa_disable();
    bool deleted = ble_security_delete_data(worker->security_data);
    worker->pairing_info_available = 0;
    if(advertising) ble_worker_start_advertising(false, nullptr);
    if(deleted) NIMO_LOG_I(kBleWorkerTag, "Security data removed");
    return deleted;
}

}  // extern "C"
