// The service object's insides, shared by its receiving and its executing parts.
#pragma once

#include "applications/services/ble/gatt/ble_service_object.h"

constexpr char kBleServiceBaseTag[] = "BleServiceBase";
constexpr char kBleService917Tag[] = "BleService917";

// BLE service thread, holding service_lock and frame_lock, with the received
// frame in frame_buf.
void ble_service_execute_frame(BleServiceObject* service);
// BLE service thread, holding service_lock and frame_lock: sends what a phone
// has written as an Update Request.
void ble_service_execute_run(BleServiceObject* service);
void ble_service_set_state(BleServiceObject* service, BleServiceState state);
// frame_buf with room for `size` bytes; the caller holds frame_lock.
BleIntercomFrameGeneric* ble_service_frame_buffer(BleServiceObject* service, size_t size);
