// The four services byte for byte: UUIDs, properties (0x02 read, 0x08 write,
// 0x10 notify, 0x20 indicate) and capacities (0: the host's first value sets it).
#include "applications/services/ble/gatt/ble_service_config.h"

#include <iterator>

namespace {

constexpr uint8_t kRead = 0x02;
constexpr uint8_t kWrite = 0x08;
constexpr uint8_t kNotify = 0x10;
constexpr uint8_t kIndicate = 0x20;

// Sets the 16-bit member of the UUID union and the matching uuid_size together. The two must
// agree, as uuid_size is the only sign of which member is valid.
constexpr BleCharacteristicDescriptor char16(uint16_t index, uint16_t uuid, uint8_t properties, uint8_t capacity,
                                             const char* name) {
    return {
        .intercom_index = index,
        .uuid = {.Char_UUID_16 = uuid},
        .uuid_size = BLE_UUID_16_SIZE,
        .char_properties = properties,
        .initial_data_size = capacity,
        .security_permissions = 0,
        .name = name,
    };
}

// Expects a UUID whose 128-bit member is set, as the two helpers below build it; uuid_size is
// fixed to match.
constexpr BleCharacteristicDescriptor char128(uint16_t index, Char_UUID_t uuid, uint8_t properties, uint8_t capacity,
                                              const char* name) {
    return {
        .intercom_index = index,
        .uuid = uuid,
        .uuid_size = BLE_UUID_128_SIZE,
        .char_properties = properties,
        .initial_data_size = capacity,
        .security_permissions = 0,
        .name = name,
    };
}

// 6E40xxxx-B5A3-F393-E0A9-E50E24DCCA9E
constexpr Char_UUID_t nordic_uart_uuid(uint8_t low) {
    // `low` is the fourth byte in text order, so 0x02 gives 6E400002-B5A3-F393-E0A9-E50E24DCCA9E.
    return {.Char_UUID_128 = {0x6E, 0x40, 0x00, low, 0xB5, 0xA3, 0xF3, 0x93, 0xE0, 0xA9, 0xE5, 0x0E, 0x24, 0xDC, 0xCA,
                              0x9E}};
}

// 0000FFEx-0000-1000-8000-00805F9B34FB
constexpr Char_UUID_t hm10_uart_uuid(uint8_t low) {
    // Here too `low` is the fourth byte: 0xE1 gives 0000FFE1-0000-1000-8000-00805F9B34FB.
    return {.Char_UUID_128 = {0x00, 0x00, 0xFF, low, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34,
                              0xFB}};
}

// Entries stand in the order of their wire index, not of their UUIDs, so 0x2A27 comes before
// 0x2A26. With capacity 0 the first string also limits later ones: a longer one is refused.
constexpr BleCharacteristicDescriptor device_info_chars[] = {
    char16(BleSrvDeviceInfoCharacterIndexSerialNumber, 0x2A25, kRead, 0, "Serial Number"),
    char16(BleSrvDeviceInfoCharacterIndexHardwareRevision, 0x2A27, kRead, 0, "Hardware Revision"),
    char16(BleSrvDeviceInfoCharacterIndexSoftwareRevision, 0x2A26, kRead, 0, "Software Revision"),
};

// Fixed capacities give both values a buffer of zeros from the start, 1 and 3 bytes long, before
// the host has sent anything. Read and notify combine to 0x12.
constexpr BleCharacteristicDescriptor battery_chars[] = {
    char16(BleSrvBatteryCharacterIndexBatteryLevel, 0x2A19, kRead | kNotify, 1, "Battery Level"),
    char16(BleSrvBatteryCharacterIndexBatteryStatus, 0x2BED, kRead | kNotify, 3, "Battery Status"),
};

// Rx is what the phone writes, Tx what it receives. Tx indicates here (0x02 | 0x20 = 0x22), while
// the HM10 one notifies, so a phone subscribes with CCCD value 0x02 here and 0x01 there.
constexpr BleCharacteristicDescriptor nordic_uart_chars[] = {
    char128(BleSrvDeviceUartCharacterRx, nordic_uart_uuid(0x02), kWrite, 237, "Uart Rx"),
    char128(BleSrvDeviceUartCharacterTx, nordic_uart_uuid(0x03), kRead | kIndicate, 237, "Uart Tx"),
};

// Both characteristics share one UUID.
constexpr BleCharacteristicDescriptor hm10_uart_chars[] = {
    char128(BleSrvDeviceUartCharacterRx, hm10_uart_uuid(0xE1), kRead | kWrite, 100, "HM10 Rx"),
    char128(BleSrvDeviceUartCharacterTx, hm10_uart_uuid(0xE1), kRead | kNotify, 100, "HM10 Tx"),
};

// Takes the array by reference, so its length is known at compile time; a pointer would not
// compile. A new table entry thus updates char_count by itself, but the Count values of the index
// enums must be changed by hand.
template <typename Chars>
constexpr uint8_t count_of(const Chars& chars) {
    return static_cast<uint8_t>(std::size(chars));
}

}  // namespace

extern "C" {

// `index` must equal the descriptor's position in service_config. The null hooks reflect that
// these services have no logic of their own.
const BleServiceDescriptor ble_service_config_device_info = {
    .uuid = {.Char_UUID_16 = 0x180A},
    .uuid_size = BLE_UUID_16_SIZE,
    .index = BleServiceIndexDeviceInfo,
    .char_count = count_of(device_info_chars),
    .init_method = BleServiceInitMethodRemote,
    .char_descriptors = device_info_chars,
    .name = "Device Information",
    .init = nullptr,
    .run = nullptr,
};

const BleServiceDescriptor ble_service_config_battery = {
    .uuid = {.Char_UUID_16 = 0x180F},
    .uuid_size = BLE_UUID_16_SIZE,
    .index = BleServiceIndexBattery,
    .char_count = count_of(battery_chars),
    .init_method = BleServiceInitMethodLocal,
    .char_descriptors = battery_chars,
    .name = "Battery Service",
    .init = nullptr,
    .run = nullptr,
};

// The service takes the number 0x01 of the shared UUID base; its characteristics use 0x02 and
// 0x03.
const BleServiceDescriptor ble_service_config_nordic_uart = {
    .uuid = nordic_uart_uuid(0x01),
    .uuid_size = BLE_UUID_128_SIZE,
    .index = BleServiceIndexNordicUart,
    .char_count = count_of(nordic_uart_chars),
    .init_method = BleServiceInitMethodRemote,
    .char_descriptors = nordic_uart_chars,
    .name = "Nordic UART",
    .init = nullptr,
    .run = nullptr,
};

// The service is FFE0 and both its characteristics are FFE1, so a UUID cannot tell Rx from Tx;
// intercom_index can.
const BleServiceDescriptor ble_service_config_hm10_uart = {
    .uuid = hm10_uart_uuid(0xE0),
    .uuid_size = BLE_UUID_128_SIZE,
    .index = BleServiceIndexHm10Uart,
    .char_count = count_of(hm10_uart_chars),
    .init_method = BleServiceInitMethodRemote,
    .char_descriptors = hm10_uart_chars,
    .name = "HM10 UART",
    .init = nullptr,
    .run = nullptr,
};

// The order must follow BleServiceIndex. ble_alloc builds services[i] from entry i, and a frame
// with service_index 1 goes to services[1], the battery service; swapping two entries would send
// values to the wrong service.
const BleServiceDescriptor* const service_config[BleServiceIndexCount] = {
    &ble_service_config_device_info,
    &ble_service_config_battery,
    &ble_service_config_nordic_uart,
    &ble_service_config_hm10_uart,
};

}  // extern "C"
