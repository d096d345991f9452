// A GATT service as the host mirrors it: its characteristics' values, the
// service frames that carry them on the BLE channel, and their processing in
// the BLE service thread, one queued service at a time.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "applications/services/ble/ble_frame.h"
#include "applications/services/ble/gatt/ble_characteristic.h"
#include "applications/services/ble/gatt/ble_gatt_types.h"
#include "applications/services/intercom/intercom.h"
#include "nimo/core/message_queue.h"
#include "nimo/core/mutex.h"
#include "nimo/core/semaphore.h"

#ifdef __cplusplus
extern "C" {
#endif

// The `command` of a service frame.
typedef enum : uint8_t {
    BleServiceCommandUnknown = 0,
    BleServiceCommandInit = 1,
    BleServiceCommandRun = 2,  // the service's own work; never on the wire
    BleServiceCommandUpdate = 3,
    BleServiceCommandCount = 4,
} BleServiceCommandEnum;

// Service data, the data of Init and Update frames: `char_count`, then that
// many records {index, data_size n, n value bytes}, packed.
typedef struct __attribute__((packed)) {
    uint8_t char_count;
    uint8_t records[];
} BleIntercomServiceData;

typedef void (*BleServiceStateChangeCallback)(BleServiceObject* service, BleServiceState state, void* context);

struct BleServiceObject {
    BleServiceState state;  // Reset at creation, Ready once registered
    const BleServiceDescriptor* config;
    BleCharacteristicObject** chars;  // config->char_count of them, by intercom_index
    NimoMessageQueue* message_queue;  // the BLE service's queue of services with work to do
    NimoMutex* service_lock;  // held while the object is processed or its characteristics touched
    IntercomChannel* intercom_ch;
    NimoSemaphore* frame_lock;  // taken while a frame waits in frame_buf or one is built there
    bool frame_pending;
    size_t buffer_size;  // of frame_buf, grown on demand, never beyond BLE_FRAME_MAX_SIZE
    uint8_t* frame_buf;
    BleServiceStateChangeCallback state_change_callback;
    void* state_callback_context;
    void* context;
    void* service_handler;  // the GATT database's, once registered
    uint16_t handle;  // the service declaration's attribute handle, once registered
    // The radio side exists, so registration and sends may use it (BLE service thread).
    bool radio_ready;
};

BleServiceObject* ble_service_alloc(const BleServiceDescriptor* descriptor, NimoMessageQueue* message_queue,
                                    IntercomChannel* intercom_ch, BleServiceStateChangeCallback state_callback,
                                    void* context);
BleServiceState ble_service_get_state(BleServiceObject* service);
// In the link's receive thread: copies a service frame whose size the caller
// has checked (BLE_FRAME_HEADER_SIZE + data_size, at most BLE_FRAME_MAX_SIZE)
// and queues the service.
void ble_service_process_mailbox(BleServiceObject* service, const BleIntercomFrameGeneric* frame);
// In the BLE service thread, once per queued pointer: executes the pending
// frame, or a Run that sends what a phone has written.
void ble_service_process(BleServiceObject* service);
// After a phone's write (worker thread): queue the service for a Run.
void ble_service_enqueue_run(BleServiceObject* service);
// The radio side now exists: from here on an Init registers the service and
// an Update reaches the phone. BLE service thread.
void ble_service_set_radio_ready(BleServiceObject* service);
// Guards the characteristics against the other threads; NimoStatusOk once held.
NimoStatus ble_service_lock(BleServiceObject* service, NimoWait timeout);
void ble_service_unlock(BleServiceObject* service);

#ifdef __cplusplus
}
#endif
