// What the device advertises, and how.
#include <string.h>

#include "applications/services/ble/worker/ble_worker_i.h"
#include "nimo/core/log.h"

// The Bluetooth SIG company identifier of the manufacturer data, a build-time
// setting (TESSARIN_BLE_COMPANY_IDENTIFIER).
#ifndef BLE_COMPANY_IDENTIFIER
#error "BLE_COMPANY_IDENTIFIER is set by the build"
#endif

namespace {

// Builds the advertising payload as a constant byte image and starts the radio on it, directed or
// undirected. ble_worker_restart_advertising picks the mode from the worker's bond and hands over
// to ble_worker_start_advertising, which loads the payload first and then starts with the
// parameters that advertising_parameters fills in. The device name and the log lines are read from
// the same constant, so they match what is sent. Nothing here changes the worker's state.
struct __attribute__((packed)) AdHeader {
    uint8_t length;  // of the type and the data
    uint8_t type;
};

// AD structures, little-endian, sent as they lie in memory.
struct __attribute__((packed)) AdvertiseConfig {
    struct __attribute__((packed)) {
        AdHeader header;
        uint8_t value;
    } flags;
    struct __attribute__((packed)) {
        AdHeader header;
        uint16_t value;
    } appearance;
    struct __attribute__((packed)) {
        AdHeader header;
        // Eight letters and the terminating zero; the zero is sent as well, and it lets
        // ble_worker_local_name hand the field out as a C string.
        char value[9];
    } local_name;
    struct __attribute__((packed)) {
        AdHeader header;
        uint16_t company;
    } manufacturer;
    struct __attribute__((packed)) {
        AdHeader header;
        uint16_t uuid;
    } service_class;
};
// 3 + 4 + 11 + 4 + 4 bytes, within the 31 that a legacy advertisement carries; padding or a
// resized field stops the build here.
static_assert(sizeof(AdvertiseConfig) == 26);

// A length leaves itself out: the name's 10 is 1 type byte + 9 characters, a 16-bit value's 3 is 1
// + 2.
constexpr AdvertiseConfig advertise_config = {
    .flags = {{2, 0x01}, 0x06},  // LE General Discoverable, BR/EDR not supported
    .appearance = {{3, 0x19}, 0x0880},
    .local_name = {{10, 0x09}, "Tessarin"},
    .manufacturer = {{3, 0xFF}, BLE_COMPANY_IDENTIFIER},
    .service_class = {{3, 0x02}, 0x308A},
};

constexpr uint16_t kIntervalMin = 0x0100;  // 160 ms
constexpr uint16_t kIntervalMax = 0x0200;  // 320 ms
constexpr uint8_t kAllChannels = 0x07;

rsi_ble_req_adv_t advertising_parameters(bool rpa_enabled, const rsi_bt_event_le_security_keys_t* keys) {
    rsi_ble_req_adv_t parameters{};
    parameters.status = 1;
    parameters.adv_type = UNDIR_CONN;
    parameters.adv_int_min = kIntervalMin;
    parameters.adv_int_max = kIntervalMax;
    parameters.own_addr_type = LE_PUBLIC_ADDRESS;
    parameters.adv_channel_map = kAllChannels;
    // Asking for directed advertising without keys falls back to the undirected defaults above, so
    // `keys` is read only when it is there.
    if(rpa_enabled && keys) {
        // Only the bonded phone may find and connect to the device.
        parameters.adv_type = DIR_CONN_LOW_DUTY_CYCLE;
        parameters.direct_addr_type = keys->Identity_addr_type;
        memcpy(parameters.direct_addr, keys->Identity_addr, sizeof(parameters.direct_addr));
        parameters.own_addr_type = LE_RESOLVABLE_RANDOM_ADDRESS;
    }
    return parameters;
}

}  // namespace

const char* ble_worker_local_name(void) {
    return advertise_config.local_name.value;
}

void ble_worker_log_advertising(void) {
    NIMO_LOG_I(kBleWorkerTag, "Flags: %d", advertise_config.flags.value);
    NIMO_LOG_I(kBleWorkerTag, "Appearance: %04X", static_cast<unsigned>(advertise_config.appearance.value));
    NIMO_LOG_I(kBleWorkerTag, "Manufacturer: %04X", static_cast<unsigned>(advertise_config.manufacturer.company));
    NIMO_LOG_I(kBleWorkerTag, "Local Name: %s", advertise_config.local_name.value);
}

bool ble_worker_restart_advertising(BleWorker* worker) {
    // The record is fetched even without a bond; the first argument is then false and keeps it
    // from being used.
    return ble_worker_start_advertising(worker->pairing_info_available != 0,
                                        ble_security_get_rpa_data(worker->security_data));
}

extern "C" bool ble_worker_start_advertising(bool rpa_enabled, const rsi_bt_event_le_security_keys_t* keys) {
    sl_status_t status =
        rsi_ble_set_advertise_data(reinterpret_cast<const uint8_t*>(&advertise_config), sizeof(advertise_config));
    // A refused payload is only logged and the start is still tried; the result reports the start
    // alone.
    if(status != SL_STATUS_OK) {
        NIMO_LOG_W(kBleWorkerTag, "Failed to set advertise data, error code : 0x%08lx",
                   static_cast<unsigned long>(status));
    }
    rsi_ble_req_adv_t parameters = advertising_parameters(rpa_enabled, keys);
    status = rsi_ble_start_advertising_with_values(&parameters);
    if(status != SL_STATUS_OK) {
        NIMO_LOG_W(kBleWorkerTag, "Failed to start advertising, error code : 0x%08lx",
                   static_cast<unsigned long>(status));
        return false;
    }
    NIMO_LOG_I(kBleWorkerTag, "Start advertising...");
    return true;
}
