// Wi-Fi side of the vendor SDK: starting the network processor, and what it
// tells about itself. Every call blocks until the network processor answers;
// events come in the SDK's event thread (sl_status.h).
#pragma once

#include <stdint.h>

#include "sl_status.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint8_t octet[6];
} sl_mac_address_t;

typedef enum {
    SL_WIFI_CLIENT_INTERFACE = 1,
    SL_WIFI_AP_INTERFACE = 2,
    SL_WIFI_2_4GHZ_INTERFACE = 4,
    SL_WIFI_CLIENT_2_4GHZ_INTERFACE = SL_WIFI_CLIENT_INTERFACE | SL_WIFI_2_4GHZ_INTERFACE,
} sl_wifi_interface_t;

typedef enum {
    SL_WIFI_BAND_MODE_2_4GHZ = 1,
} sl_wifi_band_mode_t;

typedef enum {
    SL_WIFI_REGION_WORLD_DOMAIN = 0,
    SL_WIFI_REGION_US = 1,
} sl_wifi_region_code_t;

#define SL_WIFI_CLIENT_MODE 0u
#define SL_WIFI_SYSTEM_WLAN_BLE_MODE 13u

typedef struct {
    uint32_t oper_mode;
    uint32_t coex_mode;
    uint32_t feature_bit_map;
    uint32_t tcp_ip_feature_bit_map;
    uint32_t custom_feature_bit_map;
    uint32_t ext_custom_feature_bit_map;
    uint32_t bt_feature_bit_map;
    uint32_t ext_tcp_ip_feature_bit_map;
    uint32_t ble_feature_bit_map;
    uint32_t ble_ext_feature_bit_map;
    uint32_t config_feature_bit_map;
} sl_wifi_boot_configuration_t;

typedef struct {
    uint8_t boot_option;
    const sl_mac_address_t* mac_address;  // null: the chip's own address
    sl_wifi_band_mode_t band;
    sl_wifi_region_code_t region_code;
    sl_wifi_boot_configuration_t boot_config;
} sl_wifi_device_configuration_t;

// Receives the network processor's events, in the SDK's event thread; `data`
// belongs to the SDK and is valid only during the call.
typedef sl_status_t (*sl_wifi_event_handler_t)(uint32_t event, sl_status_t status, void* data, uint32_t data_length,
                                                void* context);
sl_status_t sl_wifi_default_event_handler(uint32_t event, sl_status_t status, void* data, uint32_t data_length,
                                          void* context);

// Boots the network processor with `configuration` and returns once it runs;
// booting it again restarts it with the new one. `event_handler` receives its
// events from then on. sl_wifi_deinit stops it: calls that need it running
// then answer SL_STATUS_NOT_INITIALIZED.
sl_status_t sl_wifi_init(const sl_wifi_device_configuration_t* configuration, void* context,
                         sl_wifi_event_handler_t event_handler);
sl_status_t sl_wifi_deinit(void);

typedef struct {
    uint8_t chip_id;
    uint8_t rom_id;
    uint8_t major;
    uint8_t minor;
    uint8_t security_version;
    uint8_t patch_num;
    uint8_t customer_id;
    uint8_t build_num;
} sl_wifi_firmware_version_t;

// Read from the network processor, which must be running: its firmware version, and the MAC address of
// `interface`.
sl_status_t sl_wifi_get_firmware_version(sl_wifi_firmware_version_t* version);
sl_status_t sl_wifi_get_mac_address(sl_wifi_interface_t interface, sl_mac_address_t* mac);

#ifdef __cplusplus
}
#endif
