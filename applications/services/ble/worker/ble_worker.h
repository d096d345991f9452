// The BLE worker: the only module that talks to the radio. It configures the
// controller, advertises, keeps one connection with a phone, answers pairing
// from the stored bond, builds the GATT database from the service objects and
// carries their data both ways. The worker thread "BleWorker" handles the
// controller's events; the functions below run in the BLE service thread.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "rsi_ble.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct BleServiceObject BleServiceObject;

typedef enum {
    BleWorkerStateIdle = 0,
    BleWorkerStateAdvertising = 1,
    BleWorkerStateConnected = 2,
    BleWorkerStateError = 3,
} BleWorkerState;

// Creates the worker and configures the controller; a second call does
// nothing. Before it, the other calls log and do nothing (false where they
// answer).
void ble_worker_init(void);
// Starts advertising (directed towards the bonded phone when there is a bond)
// and the worker thread; does nothing unless the worker is idle.
void ble_worker_start(void);
// Ends the worker thread (which stops advertising) and waits for it.
void ble_worker_stop(void);
// Turns address resolution off and deletes the stored bond; advertising, if
// on, restarts undirected. True when the stored bond was deleted.
bool ble_worker_forget_pairing(void);
// Sets the advertising payload and starts advertising: directed with a
// resolvable private address when `rpa_enabled`, towards the identity address
// in `keys` (the bond's security-keys record); undirected otherwise (`keys`
// may then be null).
bool ble_worker_start_advertising(bool rpa_enabled, const rsi_bt_event_le_security_keys_t* keys);

// Adds the service and its characteristics to the controller's GATT database;
// false when the controller refuses the service.
bool ble_worker_register_service(BleServiceObject* service);
// Sends a characteristic value towards the phone in chunks of the current
// payload size: indications or notifications as `cccd_value` says, or the
// local attribute value when no phone is connected or subscribed.
void ble_worker_send(uint16_t handle, uint16_t data_size, const uint8_t* data, uint16_t cccd_value);
// Completes a phone's write once the host has taken it.
void ble_worker_receive_confirm(uint16_t handle, uint8_t cccd_value);

#ifdef __cplusplus
}
#endif
