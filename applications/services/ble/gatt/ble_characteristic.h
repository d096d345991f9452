// One characteristic's value as the host last set it (or a phone last wrote
// it), with the attribute handles the GATT database gave it. The owning
// service object's lock guards it.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "applications/services/ble/gatt/ble_gatt_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*BleCharacteristicUpdateCallback)(uint8_t size, const uint8_t* data, void* context);
typedef void (*BleCharacteristicTxDoneCallback)(void* context);

typedef struct {
    bool modified;  // stored since last read out for sending or registration
    uint8_t max_data_size;  // capacity of `data`; 0 until the first value when the descriptor gives none
    uint8_t data_size;
    uint8_t cccd_value;  // what the phone wrote into the CCCD: 0x01 notify, 0x02 indicate
    uint16_t cccd_handle;  // 0 until registered, and for a characteristic without CCCD
    uint16_t handle;       // the value's attribute handle; 0 until registered
    uint8_t* data;
    BleCharacteristicUpdateCallback update_cb;
    void* update_ctx;
    BleCharacteristicTxDoneCallback tx_done_cb;
    void* tx_done_ctx;
    const BleCharacteristicDescriptor* descriptor;
} BleCharacteristicObject;

BleCharacteristicObject* ble_characteristic_alloc(const BleCharacteristicDescriptor* descriptor);
// Stores a value and marks it modified. A value of length 0 or longer than the
// capacity is refused (false) and leaves the characteristic as it was; with no
// capacity yet, the first value sets it.
bool ble_characteristic_set_data(BleCharacteristicObject* ch, const uint8_t* data, uint16_t size);
// The value (data_size bytes; null before any); clears `modified`.
const uint8_t* ble_characteristic_get_data(BleCharacteristicObject* ch);
uint8_t ble_characteristic_get_data_size(const BleCharacteristicObject* ch);
bool ble_characteristic_is_modified(const BleCharacteristicObject* ch);
const BleCharacteristicDescriptor* ble_characteristic_get_config(const BleCharacteristicObject* ch);
// Handles are set once, at registration.
void ble_characteristic_set_handle(BleCharacteristicObject* ch, uint16_t handle);
void ble_characteristic_set_cccd_handle(BleCharacteristicObject* ch, uint16_t handle);
uint16_t ble_characteristic_get_handle(const BleCharacteristicObject* ch);
bool ble_characteristic_is_cccd_handle(const BleCharacteristicObject* ch, uint16_t handle);
void ble_characteristic_set_cccd_value(BleCharacteristicObject* ch, uint8_t value);
uint8_t ble_characteristic_get_cccd_value(const BleCharacteristicObject* ch);
// Writes the service-data record {intercom_index, data_size, value} at `out`
// (room for 2 + data_size bytes), clears `modified`; returns the record's length.
uint16_t ble_characteristic_fill_update_struct(BleCharacteristicObject* ch, uint8_t* out);

#ifdef __cplusplus
}
#endif
