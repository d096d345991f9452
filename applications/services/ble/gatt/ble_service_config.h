// The four GATT services the co-processor offers, as static descriptors.
// They carry no logic: every value comes from the host, and what a phone
// writes goes back to it.
#pragma once

#include "applications/services/ble/gatt/ble_gatt_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint16_t {
    BleSrvDeviceInfoCharacterIndexSerialNumber = 0,
    BleSrvDeviceInfoCharacterIndexHardwareRevision = 1,
    BleSrvDeviceInfoCharacterIndexSoftwareRevision = 2,
    BleSrvDeviceInfoCharacterIndexCount = 3,
} BleSrvDeviceInfoCharacterIndex;

typedef enum : uint16_t {
    BleSrvBatteryCharacterIndexBatteryLevel = 0,
    BleSrvBatteryCharacterIndexBatteryStatus = 1,
    BleSrvBatteryCharacterIndexCount = 2,
} BleSrvBatteryCharacterIndex;

// Both serial services, Nordic UART and HM10 UART.
typedef enum : uint16_t {
    BleSrvDeviceUartCharacterRx = 0,
    BleSrvDeviceUartCharacterTx = 1,
    BleSrvDeviceUartCharacterCount = 2,
} BleSrvDeviceUartCharacter;

extern const BleServiceDescriptor ble_service_config_device_info;
extern const BleServiceDescriptor ble_service_config_battery;
extern const BleServiceDescriptor ble_service_config_nordic_uart;
extern const BleServiceDescriptor ble_service_config_hm10_uart;
// Indexed by BleServiceIndex.
extern const BleServiceDescriptor* const service_config[BleServiceIndexCount];

#ifdef __cplusplus
}
#endif
