// A characteristic's value store. Its capacity is fixed by the descriptor or,
// when that gives none, by the first value; nothing is ever copied past it.
#include "applications/services/ble/gatt/ble_characteristic.h"

#include <stdlib.h>
#include <string.h>

#include "nimo/core/check.h"

extern "C" {

// Keeps the descriptor pointer, so the descriptor must outlive the object. With a given capacity
// the value starts as that many zero bytes, not marked modified; otherwise `data` stays null.
BleCharacteristicObject* ble_characteristic_alloc(const BleCharacteristicDescriptor* descriptor) {
    nimo_check(descriptor != nullptr);
    auto* ch = static_cast<BleCharacteristicObject*>(calloc(1, sizeof(BleCharacteristicObject)));
    ch->descriptor = descriptor;
    if(descriptor->initial_data_size > 0) {
        ch->data = static_cast<uint8_t*>(calloc(1, descriptor->initial_data_size));
        ch->max_data_size = descriptor->initial_data_size;
        ch->data_size = descriptor->initial_data_size;
    }
    return ch;
}

bool ble_characteristic_set_data(BleCharacteristicObject* ch, const uint8_t* data, uint16_t size) {
    nimo_check(ch != nullptr);
    nimo_check(data != nullptr);
    if(size == 0) return false;
    if(ch->max_data_size == 0) {
        // Sizes are stored in a byte: without this check a first value of 300 bytes would record a
        // capacity of 44.
        if(size > UINT8_MAX) return false;
        ch->data = static_cast<uint8_t*>(malloc(size));
        ch->max_data_size = static_cast<uint8_t>(size);
    }
    // The buffer never grows. After a first value of 10 bytes, 12 are refused, while 4 are
    // accepted and make data_size 4.
    if(size > ch->max_data_size) return false;
    memcpy(ch->data, data, size);
    ch->data_size = static_cast<uint8_t>(size);
    ch->modified = true;
    // The callback receives the value before this returns, so it no longer counts as modified.
    // Without a callback the flag stays set until the value is read out.
    if(ch->update_cb != nullptr) {
        ch->update_cb(ch->data_size, ch->data, ch->update_ctx);
        ch->modified = false;
    }
    return true;
}

// Returns the store itself, not a copy: the next ble_characteristic_set_data overwrites it.
const uint8_t* ble_characteristic_get_data(BleCharacteristicObject* ch) {
    nimo_check(ch != nullptr);
    ch->modified = false;
    return ch->data;
}

uint8_t ble_characteristic_get_data_size(const BleCharacteristicObject* ch) {
    nimo_check(ch != nullptr);
    return ch->data_size;
}

bool ble_characteristic_is_modified(const BleCharacteristicObject* ch) {
    nimo_check(ch != nullptr);
    return ch->modified;
}

const BleCharacteristicDescriptor* ble_characteristic_get_config(const BleCharacteristicObject* ch) {
    nimo_check(ch != nullptr);
    return ch->descriptor;
}

void ble_characteristic_set_handle(BleCharacteristicObject* ch, uint16_t handle) {
    nimo_check(ch != nullptr);
    // 0 stands for "not set", so setting a handle a second time fails the check.
    nimo_check(ch->handle == 0);
    ch->handle = handle;
}

void ble_characteristic_set_cccd_handle(BleCharacteristicObject* ch, uint16_t handle) {
    nimo_check(ch != nullptr);
    nimo_check(ch->cccd_handle == 0);
    ch->cccd_handle = handle;
}

uint16_t ble_characteristic_get_handle(const BleCharacteristicObject* ch) {
    nimo_check(ch != nullptr);
    return ch->handle;
}

bool ble_characteristic_is_cccd_handle(const BleCharacteristicObject* ch, uint16_t handle) {
    nimo_check(ch != nullptr);
    // Without the test for 0, handle 0 would match every characteristic that has no CCCD.
    return ch->cccd_handle != 0 && ch->cccd_handle == handle;
}

void ble_characteristic_set_cccd_value(BleCharacteristicObject* ch, uint8_t value) {
    nimo_check(ch != nullptr);
    ch->cccd_value = value;
}

uint8_t ble_characteristic_get_cccd_value(const BleCharacteristicObject* ch) {
    nimo_check(ch != nullptr);
    return ch->cccd_value;
}

uint16_t ble_characteristic_fill_update_struct(BleCharacteristicObject* ch, uint8_t* out) {
    nimo_check(ch != nullptr);
    nimo_check(out != nullptr);
    // The index is narrowed to one byte, so it must stay below 256. Index 1 with a 3-byte value
    // gives 1, 3 and the three bytes, and 5 is returned.
    out[0] = static_cast<uint8_t>(ch->descriptor->intercom_index);
    out[1] = ch->data_size;
    // Before the first value `data` may be null; the record is then just the index and a length of
    // 0.
    if(ch->data_size > 0) memcpy(out + 2, ch->data, ch->data_size);
    ch->modified = false;
    // Needs 16 bits: 255 value bytes make a record of 257.
    return static_cast<uint16_t>(ch->data_size + 2);
}

}  // extern "C"
