// What a GATT service is made of, as static descriptors, and the states a
// service (and the BLE service as a whole) goes through.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A service's number on the wire (`service_index` of a service frame).
typedef enum : uint8_t {
    BleServiceIndexDeviceInfo = 0,
    BleServiceIndexBattery = 1,
    BleServiceIndexNordicUart = 2,
    BleServiceIndexHm10Uart = 3,
    BleServiceIndexCount = 4,
} BleServiceIndex;

typedef enum : uint8_t {
    BleServiceStateReset = 0,
    BleServiceStateInitialization = 1,
    BleServiceStateReady = 2,
    BleServiceStateAdvertising = 3,
    BleServiceStateConnected = 4,
    BleServiceStateError = 5,
    BleServiceStateCount = 6,
} BleServiceState;

#define BLE_UUID_16_SIZE 2u
#define BLE_UUID_128_SIZE 16u

// A 128-bit UUID is kept in the order it is written as text, most significant
// byte first; `uuid_size` beside it says which member holds the UUID.
typedef union {
    uint16_t Char_UUID_16;
    uint8_t Char_UUID_128[BLE_UUID_128_SIZE];
} Char_UUID_t;

typedef struct {
    uint16_t intercom_index;  // the characteristic's number within its service, on the wire
    Char_UUID_t uuid;
    uint8_t uuid_size;  // BLE_UUID_16_SIZE or BLE_UUID_128_SIZE
    uint8_t char_properties;
    // Capacity and initial length of the value; 0: the first value stored sets the capacity.
    uint8_t initial_data_size;
    uint8_t security_permissions;
    const char* name;
} BleCharacteristicDescriptor;

typedef enum : uint8_t {
    BleServiceInitMethodLocal = 0,
    BleServiceInitMethodRemote = 1,
} BleServiceInitMethod;

typedef struct BleServiceObject BleServiceObject;
typedef bool (*BleServiceHook)(BleServiceObject* service);

typedef struct {
    Char_UUID_t uuid;
    uint8_t uuid_size;
    BleServiceIndex index;
    uint8_t char_count;
    BleServiceInitMethod init_method;  // kept as described; the host initialises every service
    const BleCharacteristicDescriptor* char_descriptors;  // char_count of them, by intercom_index
    const char* name;  // in log lines
    BleServiceHook init;
    BleServiceHook run;
} BleServiceDescriptor;

#ifdef __cplusplus
}
#endif
