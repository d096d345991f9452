// The BLE service "BleSrv": the host's Bluetooth LE peripheral, driven over
// the BLE channel of the link. System frames switch the radio side on and off
// and query the overall state; service frames carry the GATT services' values
// both ways. The service object is published as the record "ble".
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "applications/services/ble/ble_command_engine.h"
#include "applications/services/ble/ble_frame.h"
#include "applications/services/ble/gatt/ble_gatt_types.h"
#include "applications/services/ble/gatt/ble_service_object.h"
#include "applications/services/intercom/intercom.h"
#include "nimo/core/event_loop.h"
#include "nimo/core/message_queue.h"
#include "nimo/core/mutex.h"
#include "nimo/core/semaphore.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BLE_RECORD "ble"

typedef struct {
    BleServiceState state;  // over all four services
    NimoMutex* ble_lock;  // held while a system frame is processed
    NimoSemaphore* mailbox_lock;  // taken while `mailbox` holds an unprocessed frame
    BleIntercomFrameGeneric mailbox;  // the system frame being processed
    BleCommandEngine* engine;
    NimoMessageQueue* message_queue;  // BleServiceObject pointers with work to do
    NimoEventLoop* event_loop;
    IntercomChannel* intercom_ch;
    BleServiceObject* services[BleServiceIndexCount];
    // Service thread: BleCommandInit has created the radio side.
    bool radio_initialised;
    // Set once `services` is filled; read by the link's receive thread.
    bool services_created;
} Ble;

int32_t ble_srv(void* arg);

#ifdef __cplusplus
}
#endif
