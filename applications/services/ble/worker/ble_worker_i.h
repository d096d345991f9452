// The worker object, its thread's flags and the pieces its files share.
#pragma once

#include <stdint.h>

#include "applications/services/ble/gatt/ble_service_object.h"
#include "applications/services/ble/worker/ble_security.h"
#include "applications/services/ble/worker/ble_worker.h"
#include "containers/dict.h"
#include "nimo/core/semaphore.h"
#include "nimo/core/thread.h"
#include "rsi_ble.h"

inline constexpr const char* kBleWorkerTag = "BleWorker";

// Thread flags of "BleWorker".
enum : uint32_t {
    BLEWorkerEvtExit = 0x1,
    BLEWorkerEvtAdvReport = 0x2,
    BLEWorkerEvtConnected = 0x4,
    BLEWorkerEvtDisconnected = 0x8,
    BLEWorkerEvtPhyUpdateComplete = 0x10,
    BLEWorkerEvtConnUpdate = 0x20,
    BLEWorkerEvtDataLengthChange = 0x40,
    BLEWorkerEvtReceveRemoteFeatures = 0x80,
    BLEWorkerEvtMoreDataReq = 0x100,
    BLEWorkerEvtWrite = 0x200,
    BLEWorkerEvtDataTransmit = 0x400,
    BLEWorkerEvtMtu = 0x800,
    BLEWorkerEvtIndicateConfirm = 0x1000,
    BLEWorkerSmpResponse = 0x2000,
    BLEWorkerSmpEncryptStarted = 0x4000,
    BLEWorkerSmpLtkRequest = 0x8000,
    BLEWorkerSmpSecurityKeys = 0x10000,
    BLEWorkerEvtAll = 0x1FFFF,
};

// What an attribute handle of the GATT database stands for.
struct BleServiceEntry {
    BleServiceObject* service;
    uint16_t char_index;  // the characteristic's intercom_index
};

using BleServiceDict = nimo::Dict<uint32_t, BleServiceEntry>;

struct BleWorker {
    NimoThread* thread;
    NimoSemaphore* indication_sem;    // a permit per indication confirmation
    NimoSemaphore* notification_sem;  // a permit per free notification buffer
    uint8_t pairing_info_available;
    bool connected;  // the connection is set up: MTU and connection parameters asked for
    BleWorkerState state;
    uint16_t max_payload_size;
    char str_remote_address[18];
    uint8_t remote_dev_address[RSI_DEV_ADDR_LEN];
    rsi_ble_event_phy_update_t app_phy_update_complete;
    rsi_ble_event_data_length_update_t data_length_update;
    rsi_ble_event_conn_update_t event_conn_update_complete;
    rsi_ble_event_remote_features_t remote_dev_feature;
    rsi_ble_event_write_t app_ble_write_event;
    rsi_ble_event_mtu_t app_ble_mtu_event;
    rsi_bt_event_smp_resp_t rsi_bt_event_smp_resp;
    rsi_bt_event_le_ltk_request_t ble_ltk_req;
    BleSecurityData* security_data;
    BleServiceDict service_dict;
    // Link requests retried so far on this connection.
    uint8_t data_length_retries;
    uint8_t phy_retries;
    // A PHY request waits until this tick after the data length changed.
    bool phy_due;
    uint32_t phy_due_tick;
};

// The one worker; null until ble_worker_init.
extern BleWorker* ble_worker;

// Thread flags for the worker thread, while it runs.
void ble_worker_raise(uint32_t flags);
void ble_worker_register_callbacks(void);
int32_t ble_worker_thread(void* context);
// The address as text, most significant byte first.
void ble_worker_address_to_text(const uint8_t* address, char* text);

// The directed parameters when `pairing_info_available`, else undirected.
bool ble_worker_restart_advertising(BleWorker* worker);

// Link negotiation (worker thread).
void ble_worker_on_remote_features(BleWorker* worker);
void ble_worker_on_data_length_change(BleWorker* worker);
// How long the worker may wait for events before a link request falls due.
uint32_t ble_worker_link_wait(const BleWorker* worker);
void ble_worker_on_link_due(BleWorker* worker);
// The data path (worker thread).
void ble_worker_on_write(BleWorker* worker);
void ble_worker_reset_cccds(BleWorker* worker);

// The advertised name, also the controller's GAP device name.
const char* ble_worker_local_name(void);
// The advertising payload's fields, as initialisation logs them.
void ble_worker_log_advertising(void);
