// Wi-Fi side of the vendor SDK: starting the network processor, what it
// tells about itself, and its station: joins, scans and frames. Every call
// blocks until the network processor answers; events come in the SDK's event
// thread (sl_status.h).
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

// --- The station ------------------------------------------------------------

typedef enum {
    SL_WIFI_OPEN = 0,
    SL_WIFI_WPA = 1,
    SL_WIFI_WPA2 = 2,
    SL_WIFI_WEP = 3,
    SL_WIFI_WPA_ENTERPRISE = 4,
    SL_WIFI_WPA2_ENTERPRISE = 5,
    SL_WIFI_WPA_WPA2_MIXED = 6,
    SL_WIFI_WPA3 = 7,
    SL_WIFI_WPA3_TRANSITION = 8,
    SL_WIFI_WPA3_ENTERPRISE = 9,
    SL_WIFI_WPA3_TRANSITION_ENTERPRISE = 10,
} sl_wifi_security_t;

typedef enum {
    SL_WIFI_DEFAULT_ENCRYPTION = 0,
    SL_WIFI_NO_ENCRYPTION = 1,
    SL_WIFI_TKIP_ENCRYPTION = 2,
    SL_WIFI_CCMP_ENCRYPTION = 3,
} sl_wifi_encryption_t;

typedef enum {
    SL_WIFI_BSS_TYPE_INFRASTRUCTURE = 0,
} sl_wifi_bss_type_t;

// A network name: `length` bytes of `value`, any bytes, no terminator.
typedef struct {
    uint8_t value[32];
    uint8_t length;
} sl_wifi_ssid_t;

// Channel 0: any.
typedef struct {
    uint16_t channel;
    sl_wifi_band_mode_t band;
} sl_wifi_channel_t;

// Which credential (sl_net_set_credential) holds the pass phrase.
typedef uint32_t sl_wifi_credential_id_t;

// What a join asks for. All zero but the name: any channel, any access point
// of that name, infrastructure, the default encryption, no join options.
typedef struct {
    sl_wifi_ssid_t ssid;
    sl_wifi_channel_t channel;
    sl_mac_address_t bssid;  // all zero: any
    sl_wifi_bss_type_t bss_type;
    sl_wifi_security_t security;
    sl_wifi_encryption_t encryption;
    uint32_t client_options;
    sl_wifi_credential_id_t credential_id;
} sl_wifi_client_configuration_t;

// Joins the network `configuration` names on the client interface, with the
// pass phrase of its credential, waiting up to `timeout_ms` for the access
// point. Returns once joined (0), or with SL_STATUS_SI91X_NO_AP_FOUND (no
// such network in range), SL_STATUS_SI91X_AUTHENTICATION_FAILED (the pass
// phrase was refused), SL_STATUS_SI91X_SECURITY_MISMATCH (the network's
// security is not the one asked for), SL_STATUS_SI91X_ALREADY_JOINED.
sl_status_t sl_wifi_connect(sl_wifi_interface_t interface, const sl_wifi_client_configuration_t* configuration,
                            uint32_t timeout_ms);
// Leaves the network; SL_STATUS_SI91X_NOT_JOINED when on none.
sl_status_t sl_wifi_disconnect(sl_wifi_interface_t interface);

// --- Events -----------------------------------------------------------------

// Events come in the SDK's event thread to the callback set for their group.
typedef enum {
    SL_WIFI_SCAN_RESULT_EVENTS = 0,  // SL_WIFI_SCAN_RESULT_EVENT: a scan ended
    SL_WIFI_JOIN_EVENTS = 1,         // SL_WIFI_JOIN_EVENT: the station lost its network on its own
    SL_WIFI_EVENT_GROUP_COUNT = 2,
} sl_wifi_event_group_t;

typedef uint32_t sl_wifi_event_t;
#define SL_WIFI_SCAN_RESULT_EVENT ((sl_wifi_event_t)0x1)
#define SL_WIFI_JOIN_EVENT ((sl_wifi_event_t)0x2)
// Set in an event that reports a failure; `data` then points to the
// 32-bit sl_status_t of the failure.
#define SL_WIFI_EVENT_FAIL_INDICATION ((sl_wifi_event_t)0x80000000u)

// `data` belongs to the SDK and is valid only during the call. The return
// value is the callback's own and is not looked at.
typedef sl_status_t (*sl_wifi_callback_function_t)(sl_wifi_event_t event, void* data, uint32_t data_length,
                                                    void* context);
// The callback of `group` from now on (null: none); the last one set wins.
sl_status_t sl_wifi_set_callback(sl_wifi_event_group_t group, sl_wifi_callback_function_t function, void* context);

// --- Scans ------------------------------------------------------------------

typedef enum {
    SL_WIFI_SCAN_TYPE_ACTIVE = 0,
    SL_WIFI_SCAN_TYPE_PASSIVE = 1,
    SL_WIFI_SCAN_TYPE_EXTENDED = 2,  // results kept in the SDK, read with sl_wifi_get_stored_scan_results
} sl_wifi_scan_type_t;

typedef struct {
    sl_wifi_scan_type_t type;
    uint32_t flags;
    uint32_t periodic_scan_interval;
    uint16_t channel_bitmap_2g4;  // bit n - 1: channel n; 0: every channel of the region
    uint8_t lp_mode;
} sl_wifi_scan_configuration_t;

// Every 2.4 GHz channel, active.
extern const sl_wifi_scan_configuration_t default_wifi_scan_configuration;

// One network an active or passive scan found; 46 bytes.
typedef struct {
    uint8_t rf_channel;
    uint8_t security_mode;  // sl_wifi_security_t
    uint8_t rssi_val;       // the magnitude of the level in dBm: -57 dBm is 57
    uint8_t network_type;   // 1: infrastructure
    uint8_t ssid[34];       // NUL-terminated when shorter than 34 bytes
    uint8_t bssid[6];
    uint8_t reserved[2];
} sl_wifi_scan_info_t;

// What the result event of an active or passive scan carries: every network
// it found, in the order found.
typedef struct {
    uint32_t scan_count;
    uint32_t reserved;
    sl_wifi_scan_info_t scan_info[];  // scan_count entries
} sl_wifi_scan_result_t;

// Starts a scan; `optional_ssid` null for every network. Answers
// SL_STATUS_IN_PROGRESS at once and reports the end of the scan as one
// SL_WIFI_SCAN_RESULT_EVENT (with SL_WIFI_EVENT_FAIL_INDICATION when it could
// not be made); SL_STATUS_SI91X_SCAN_NOT_POSSIBLE while another scan runs.
// The event of an active or passive scan carries an sl_wifi_scan_result_t;
// that of an extended scan carries nothing.
// An extended scan keeps every network it found for
// sl_wifi_get_stored_scan_results, after those of earlier scans.
sl_status_t sl_wifi_start_scan(sl_wifi_interface_t interface, const sl_wifi_ssid_t* optional_ssid,
                               const sl_wifi_scan_configuration_t* configuration);

// One network an extended scan found; 44 bytes.
typedef struct {
    uint8_t rf_channel;
    uint8_t security_mode;  // sl_wifi_security_t
    uint8_t rssi;           // the magnitude of the level in dBm: -57 dBm is 57
    uint8_t network_type;   // 1: infrastructure
    uint8_t ssid[34];       // NUL-terminated when shorter than 34 bytes
    uint8_t bssid[6];
} sl_wifi_extended_scan_result_t;

// Where sl_wifi_get_stored_scan_results writes, and which networks it takes:
// a filter that is not null keeps only the networks whose field equals it
// (the signal filter: at least as strong, as a magnitude at most the value).
typedef struct {
    sl_wifi_extended_scan_result_t* scan_results;
    uint16_t array_length;  // entries of scan_results
    uint16_t* result_count;  // written: the entries filled
    uint8_t* channel_filter;
    uint8_t* security_mode_filter;
    uint8_t* rssi_filter;
    uint8_t* network_type_filter;
} sl_wifi_extended_scan_result_parameters_t;

// Copies up to `array_length` stored networks, in the order they were found.
sl_status_t sl_wifi_get_stored_scan_results(sl_wifi_interface_t interface,
                                            sl_wifi_extended_scan_result_parameters_t* parameters);
// Forgets every stored network.
void sli_wifi_flush_scan_results_database(void);

// --- Link data --------------------------------------------------------------

typedef struct {
    uint16_t wlan_state;  // 1: joined
    uint16_t channel_number;
    uint8_t ssid[34];
    uint8_t mac_address[6];
    uint8_t sec_type;  // sl_wifi_security_t
    uint8_t bssid[6];
} sl_si91x_rsp_wireless_info_t;

// The station's link now; SL_STATUS_SI91X_NOT_JOINED when on no network.
sl_status_t sl_wifi_get_wireless_info(sl_si91x_rsp_wireless_info_t* info);
// The joined access point's signal level in dBm (negative).
sl_status_t sl_wifi_get_signal_strength(sl_wifi_interface_t interface, int32_t* rssi);

// --- Frames -----------------------------------------------------------------

// Sends one whole Ethernet II frame (no preamble, no check sequence) on the
// joined network as it is; SL_STATUS_SI91X_NOT_JOINED when on none.
sl_status_t sl_wifi_send_raw_data_frame(sl_wifi_interface_t interface, const void* data, uint16_t data_length);

// A frame received from the air, as the driver hands it over: a 16-byte
// descriptor (its first two bytes the frame's length, little-endian, with the
// top four bits cleared), then the frame.
typedef struct sl_wifi_buffer sl_wifi_buffer_t;
// The bytes of `buffer` from `offset` on; `data_length` gets how many.
void* sl_si91x_host_get_buffer_data(sl_wifi_buffer_t* buffer, uint16_t offset, uint16_t* data_length);

// The application's hook: every data frame the station receives, in the
// SDK's receive thread, one at a time. The buffer is freed when it returns.
sl_status_t sl_si91x_host_process_data_frame(sl_wifi_interface_t interface, sl_wifi_buffer_t* buffer);

#ifdef __cplusplus
}
#endif
