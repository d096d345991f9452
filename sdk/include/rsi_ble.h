// Bluetooth LE side of the vendor SDK: the controller in the network
// processor as one peripheral with one connection at a time, its GAP
// (name, addresses, advertising, connection and link requests), its security
// manager (pairing, long-term keys, privacy) and its local GATT database,
// which answers a phone's ATT requests by itself.
//
// Every call blocks until the network processor answers and returns 0 or a
// status (sl_status.h, and the RSI_BLE_ERROR_* values below); addresses are
// six bytes, least significant first, as the radio keeps them. The network
// processor must be running (sl_wifi_init), else calls answer
// SL_STATUS_NOT_INITIALIZED. Events reach the callbacks registered below in
// the SDK's event thread: a callback only copies what it needs and signals; the
// event's memory is the SDK's and valid only during the call.
#pragma once

#include <stdint.h>

#include "rsi_bt.h"
#include "sl_status.h"

#ifdef __cplusplus
extern "C" {
#endif

// --- What the controller refuses -------------------------------------------

#define RSI_BLE_ERROR_INVALID_PARAMETER ((sl_status_t)0x4E12)  // a value out of its range
#define RSI_BLE_ERROR_COMMAND_DISALLOWED ((sl_status_t)0x4E0C)  // not now: e.g. advertising while connected
#define RSI_BLE_ERROR_UNKNOWN_CONNECTION ((sl_status_t)0x4E02)  // no connection with that peer
#define RSI_BLE_ERROR_UNSUPPORTED_REMOTE_FEATURE ((sl_status_t)0x4E1A)  // the peer cannot do it
#define RSI_BLE_ERROR_LIMIT_REACHED ((sl_status_t)0x4E07)  // the list or the table is full
#define RSI_BLE_ERROR_ATTRIBUTE_NOT_FOUND ((sl_status_t)0x4A0A)  // no attribute at that handle
#define RSI_BLE_ERROR_INVALID_HANDLE ((sl_status_t)0x4A01)  // a handle outside the service being built

// --- Addresses and names ----------------------------------------------------

#define LE_PUBLIC_ADDRESS 0x00
#define LE_RANDOM_ADDRESS 0x01
#define LE_RESOLVABLE_PUBLIC_ADDRESS 0x02  // own address type: an RPA, else the public address
#define LE_RESOLVABLE_RANDOM_ADDRESS 0x03  // own address type: an RPA, else the random address

// The GAP device name, also what a phone reads from the Device Name
// characteristic: at most RSI_BLE_MAX_NAME_LEN bytes before the terminator.
#define RSI_BLE_MAX_NAME_LEN 32
sl_status_t rsi_bt_set_local_name(const char* name);

// The controller's random (static) address from now on.
sl_status_t rsi_ble_set_random_address_with_value(const uint8_t* address);

// --- Advertising --------------------------------------------------------------

#define RSI_BLE_MAX_ADV_DATA_LEN 31

// adv_type values.
#define UNDIR_CONN 0x80            // undirected, connectable
#define DIR_CONN 0x81              // directed, connectable, high duty cycle
#define UNDIR_SCAN 0x82            // undirected, scannable
#define UNDIR_NON_CONN 0x83        // undirected, not connectable
#define DIR_CONN_LOW_DUTY_CYCLE 0x84  // directed, connectable, low duty cycle

// What advertising asks for. Intervals count 0.625 ms (0x0020 to 0x4000,
// min <= max); the channel map has bit 0 for channel 37, 1 for 38, 2 for 39.
typedef struct {
    uint8_t status;  // 1: start
    uint8_t adv_type;
    uint8_t filter_type;  // 0: any scanner, any initiator
    uint8_t direct_addr_type;
    uint8_t direct_addr[RSI_DEV_ADDR_LEN];  // the peer a directed advertisement is for
    uint16_t adv_int_min;
    uint16_t adv_int_max;
    uint8_t own_addr_type;
    uint8_t adv_channel_map;
} rsi_ble_req_adv_t;

// The AD structures of the advertisements (undirected types only).
sl_status_t rsi_ble_set_advertise_data(const uint8_t* data, uint16_t data_len);
// Refused with RSI_BLE_ERROR_COMMAND_DISALLOWED while connected or already
// advertising. Directed advertising goes to direct_addr only, with an empty
// payload; with own_addr_type 2 or 3 the advertiser's address is a resolvable
// private address made from the local IRK (rsi_ble_set_local_irk_value).
sl_status_t rsi_ble_start_advertising_with_values(const rsi_ble_req_adv_t* params);
// Refused with RSI_BLE_ERROR_COMMAND_DISALLOWED when not advertising.
sl_status_t rsi_ble_stop_advertising(void);

// --- GAP events -----------------------------------------------------------------

// A scan report (the controller only reports while scanning, which this
// system never starts).
typedef struct {
    uint8_t dev_addr_type;
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t adv_data_len;
    uint8_t adv_data[RSI_BLE_MAX_ADV_DATA_LEN];
    int8_t rssi;
    uint8_t report_type;
} rsi_ble_event_adv_report_t;

typedef struct {
    uint8_t event_type;
    uint8_t dev_addr_type;
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t directed_addr_type;
    uint8_t directed_dev_addr[RSI_DEV_ADDR_LEN];
    int8_t rssi;
} rsi_ble_event_directedadv_report_t;

// A phone connected (status 0). Advertising has stopped.
typedef struct {
    uint8_t dev_addr_type;
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint16_t status;
} rsi_ble_event_conn_status_t;

// The same, with the connection's parameters. The controller reports every
// connection with both events, this one first. dev_addr is the peer's
// identity address when the resolving list resolved its private address
// (peer_resolvlable_addr then holds the address it used).
typedef struct {
    uint8_t dev_addr_type;
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t local_resolvlable_addr[RSI_DEV_ADDR_LEN];
    uint8_t peer_resolvlable_addr[RSI_DEV_ADDR_LEN];
    uint8_t role;  // 1: this device is the peripheral
    uint16_t conn_interval;  // 1.25 ms
    uint16_t conn_latency;
    uint16_t supervision_timeout;  // 10 ms
    uint8_t master_clock_accuracy;
    uint16_t status;
} rsi_ble_event_enhance_conn_status_t;

// The connection ended; `reason` is the link layer's (0x13 the phone ended
// it, 0x16 this side did, 0x08 supervision time-out, 0x3D the encryption
// failed).
typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t dev_type;
} rsi_ble_event_disconnect_t;

// PHY values: 1 LE 1M, 2 LE 2M, 3 LE Coded.
typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t TxPhy;
    uint8_t RxPhy;
} rsi_ble_event_phy_update_t;

typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint16_t MaxTxOctets;
    uint16_t MaxTxTime;
    uint16_t MaxRxOctets;
    uint16_t MaxRxTime;
} rsi_ble_event_data_length_update_t;

typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint16_t conn_interval;  // 1.25 ms
    uint16_t conn_latency;
    uint16_t timeout;  // 10 ms
} rsi_ble_event_conn_update_t;

// The peer's link-layer features, bit 0 of byte 0 first: bit 5 data
// packet length extension, bit 8 the 2M PHY.
typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t remote_features[8];
} rsi_ble_event_remote_features_t;

// The controller's notification buffers have room again
// (rsi_ble_set_wo_resp_notify_buf_info).
typedef struct {
    uint8_t remote_dev_bd_addr[RSI_DEV_ADDR_LEN];
    uint8_t avail_buf_cnt;
} rsi_ble_event_le_dev_buf_ind_t;

typedef void (*rsi_ble_on_adv_report_event_t)(rsi_ble_event_adv_report_t* report);
typedef void (*rsi_ble_on_connect_t)(rsi_ble_event_conn_status_t* connection);
typedef void (*rsi_ble_on_disconnect_t)(rsi_ble_event_disconnect_t* disconnection, uint16_t reason);
typedef void (*rsi_ble_on_phy_update_complete_t)(rsi_ble_event_phy_update_t* update);
typedef void (*rsi_ble_on_data_length_update_t)(rsi_ble_event_data_length_update_t* update);
typedef void (*rsi_ble_on_enhance_connect_t)(rsi_ble_event_enhance_conn_status_t* connection);
typedef void (*rsi_ble_on_directed_adv_report_event_t)(rsi_ble_event_directedadv_report_t* report);
typedef void (*rsi_ble_on_conn_update_complete_t)(rsi_ble_event_conn_update_t* update, uint16_t status);
typedef void (*rsi_ble_on_remote_features_t)(rsi_ble_event_remote_features_t* features);
typedef void (*rsi_ble_on_le_more_data_req_t)(rsi_ble_event_le_dev_buf_ind_t* buffers);

// Any callback may be null: that event is not reported.
sl_status_t rsi_ble_gap_register_callbacks(rsi_ble_on_adv_report_event_t on_adv_report,
                                           rsi_ble_on_connect_t on_connect,
                                           rsi_ble_on_disconnect_t on_disconnect,
                                           rsi_ble_on_phy_update_complete_t on_phy_update,
                                           rsi_ble_on_data_length_update_t on_data_length_update,
                                           rsi_ble_on_enhance_connect_t on_enhance_connect,
                                           rsi_ble_on_directed_adv_report_event_t on_directed_adv_report,
                                           rsi_ble_on_conn_update_complete_t on_conn_update_complete);
sl_status_t rsi_ble_gap_extended_register_callbacks(rsi_ble_on_remote_features_t on_remote_features,
                                                    rsi_ble_on_le_more_data_req_t on_more_data_request);

// --- Link requests on the connection -------------------------------------------
// Each is refused with RSI_BLE_ERROR_UNKNOWN_CONNECTION when `dev_addr` is
// not the connected peer; its outcome comes as an event.

// Asks the peer for an ATT MTU of `mtu_size` (23 to 517); the MTU event
// reports the one both use.
sl_status_t rsi_ble_mtu_exchange_event(const uint8_t* dev_addr, uint8_t mtu_size);
// Intervals count 1.25 ms (6 to 3200), the time-out 10 ms (10 to 3200).
sl_status_t rsi_ble_conn_params_update(const uint8_t* dev_addr, uint16_t min_int, uint16_t max_int, uint16_t latency,
                                       uint16_t timeout);
// Octets 27 to 251, time 328 to 17040 µs.
sl_status_t rsi_ble_set_data_len(const uint8_t* dev_addr, uint16_t tx_octets, uint16_t tx_time);
// PHY bits: 1 LE 1M, 2 LE 2M, 4 LE Coded.
sl_status_t rsi_ble_setphy(const uint8_t* dev_addr, uint8_t tx_phy, uint8_t rx_phy, uint16_t coded_phy);
// Notifications and local value updates queue in `buf_cnt` controller
// buffers (mode 1: a notification waits for a free buffer's "more data"
// event; mode 0: the controller's default of 1 buffer without the event).
sl_status_t rsi_ble_set_wo_resp_notify_buf_info(const uint8_t* dev_addr, uint8_t buf_mode, uint8_t buf_cnt);

// --- Security manager -------------------------------------------------------------

// The peer asks this side to start pairing (a Security Request: only a
// peripheral sends one, so a phone never does).
typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t auth_req;
} rsi_bt_event_smp_req_t;

// A phone's Pairing Request, its fields as it sent them: answer with
// rsi_ble_smp_pair_response (the phone gives up after 30 s).
typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t io_cap;
    uint8_t oob_data;
    uint8_t auth_req;
    uint8_t min_req_key_size;
    uint8_t ini_key_distrb;
    uint8_t resp_key_distrb;
} rsi_bt_event_smp_resp_t;

typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
} rsi_bt_event_smp_passkey_t;

typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t passkey[6];
} rsi_bt_event_smp_passkey_display_t;

typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
} rsi_bt_event_smp_failed_t;

typedef struct {
    uint32_t passkey;
} rsi_bt_event_sc_passkey_t;

// The pairing's method under LE Secure Connections: 1 Just Works, 2 numeric comparison, 3 passkey.
typedef struct {
    uint8_t sc_method;
} rsi_bt_event_sc_method_t;

// The link is encrypted. With a new pairing, the long-term key this side
// handed the phone (its EDIV and Rand identify it when the phone comes back).
typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t enabled;
    uint8_t sc_enable;
    uint16_t localediv;
    uint8_t localrand[8];
    uint8_t localltk[16];
    uint8_t dev_addr_type;
    uint8_t padding;
} rsi_bt_event_encryption_enabled_t;

// The phone starts encryption with a stored key: answer with
// rsi_ble_ltk_req_reply, the key its EDIV and Rand name or a refusal.
typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint16_t localediv;
    uint8_t localrand[8];
    uint8_t dev_addr_type;
} rsi_bt_event_le_ltk_request_t;

// The keys both sides handed each other at the end of a pairing.
typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t local_irk[16];
    uint8_t remote_irk[16];
    uint16_t remote_ediv;
    uint8_t remote_rand[16];
    uint8_t remote_ltk[16];
    uint8_t Identity_addr_type;
    uint8_t Identity_addr[RSI_DEV_ADDR_LEN];
    uint8_t dev_addr_type;
} rsi_bt_event_le_security_keys_t;

typedef void (*rsi_ble_on_smp_request_t)(rsi_bt_event_smp_req_t* request);
typedef void (*rsi_ble_on_smp_response_t)(rsi_bt_event_smp_resp_t* response);
typedef void (*rsi_ble_on_smp_passkey_t)(rsi_bt_event_smp_passkey_t* passkey);
typedef void (*rsi_ble_on_smp_failed_t)(uint16_t status, rsi_bt_event_smp_failed_t* failure);
typedef void (*rsi_ble_on_encrypt_started_t)(uint16_t status, rsi_bt_event_encryption_enabled_t* encryption);
typedef void (*rsi_ble_on_smp_passkey_display_t)(rsi_bt_event_smp_passkey_display_t* display);
typedef void (*rsi_ble_on_sc_passkey_t)(rsi_bt_event_sc_passkey_t* passkey);
typedef void (*rsi_ble_on_le_ltk_req_event_t)(rsi_bt_event_le_ltk_request_t* request);
typedef void (*rsi_ble_on_le_security_keys_t)(rsi_bt_event_le_security_keys_t* keys);
typedef void (*rsi_ble_on_cli_smp_response_t)(rsi_bt_event_smp_resp_t* response);
typedef void (*rsi_ble_on_sc_method_t)(rsi_bt_event_sc_method_t* method);

sl_status_t rsi_ble_smp_register_callbacks(rsi_ble_on_smp_request_t on_smp_request,
                                           rsi_ble_on_smp_response_t on_smp_response,
                                           rsi_ble_on_smp_passkey_t on_smp_passkey,
                                           rsi_ble_on_smp_failed_t on_smp_failed,
                                           rsi_ble_on_encrypt_started_t on_encrypt_started,
                                           rsi_ble_on_smp_passkey_display_t on_smp_passkey_display,
                                           rsi_ble_on_sc_passkey_t on_sc_passkey,
                                           rsi_ble_on_le_ltk_req_event_t on_le_ltk_request,
                                           rsi_ble_on_le_security_keys_t on_le_security_keys,
                                           rsi_ble_on_cli_smp_response_t on_cli_smp_response,
                                           rsi_ble_on_sc_method_t on_sc_method);

// IO capabilities: 0 display only, 1 display yes/no, 2 keyboard only,
// 3 no input no output, 4 keyboard display. With 3 on either side the pairing
// is Just Works.
sl_status_t rsi_ble_smp_pair_response(const uint8_t* dev_addr, uint8_t io_capability, uint8_t mitm_req);
// reply_type bit 0: the key is given (0: the phone's request is refused as
// "key missing" and the link stays up unencrypted, for the phone to pair
// again or leave); the other bits are what the encryption event reported
// (`enabled` in bit 0, sc_enable in bit 7). `ltk` is 16 bytes, or null.
sl_status_t rsi_ble_ltk_req_reply(const uint8_t* dev_addr, uint8_t reply_type, const uint8_t* ltk);

// --- Privacy ----------------------------------------------------------------------

// This device's identity resolving key (16 bytes): its resolvable private
// addresses are made from it, and a pairing hands it to the phone.
sl_status_t rsi_ble_set_local_irk_value(const uint8_t* irk);
sl_status_t rsi_ble_get_resolving_list_size(uint8_t* size);
// process_type 1 adds a peer (its identity address and IRK, with the local
// IRK), 2 removes it, 3 clears the list.
sl_status_t rsi_ble_resolvlist(uint8_t process_type, uint8_t remote_dev_addr_type, const uint8_t* remote_dev_address,
                               const uint8_t* peer_irk, const uint8_t* local_irk);
// While enabled, a phone's resolvable private address is resolved against the
// list; `tout` is how long (seconds) an address this side makes is kept.
sl_status_t rsi_ble_set_addr_resolution_enable(uint8_t enable, uint16_t tout);
// Mode 0 network privacy (the peer must use private addresses), 1 device privacy.
sl_status_t rsi_ble_set_privacy_mode(uint8_t remote_dev_addr_type, const uint8_t* remote_dev_address,
                                     uint8_t privacy_mode);

// --- The local GATT database ------------------------------------------------------

#define RSI_BLE_MAX_DATA_LEN 240  // the longest attribute value

typedef struct {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
} uuid128_t;

// size 2: val.val16; size 16: val.val128, whose fields make the UUID's text
// in order (data1, data2, data3 as numbers, then data4[1], data4[0],
// data4[3], data4[2], data4[7], data4[6], data4[5], data4[4]).
typedef struct {
    uint8_t size;
    uint8_t reserved[3];
    union {
        uint16_t val16;
        uint32_t val32;
        uuid128_t val128;
    } val;
} uuid_t;

typedef struct {
    void* serv_handler;
    uint16_t start_handle;  // the service declaration's handle
} rsi_ble_resp_add_serv_t;

// Attribute properties: 0x02 read, 0x04 write without response, 0x08 write,
// 0x10 notify, 0x20 indicate.
//
// config_bitmap 0x10: the application answers the phone's writes to this
// attribute: the controller stores the value, reports the write event and
// answers a write request only when the application calls
// rsi_ble_gatt_write_response (or rsi_ble_indicate_confirm). Without it the
// controller stores the value and answers at once, without an event.
typedef struct {
    void* serv_handler;
    uint16_t handle;
    uint16_t reserved;
    uuid_t att_uuid;
    uint8_t property;
    uint8_t data[RSI_BLE_MAX_DATA_LEN];
    uint16_t data_len;
    uint8_t config_bitmap;
} rsi_ble_req_add_att_t;

// Starts a new primary service after the last attribute of the database
// (the controller's own GAP and GATT services come first).
sl_status_t rsi_ble_add_service(uuid_t service_uuid, rsi_ble_resp_add_serv_t* response);
// Adds one attribute to the service being built at `handle`: above the
// service declaration and the service's other attributes, else
// RSI_BLE_ERROR_INVALID_HANDLE.
sl_status_t rsi_ble_add_attribute(const rsi_ble_req_add_att_t* attribute);

typedef struct {
    uint16_t handle;
    uint16_t data_len;
    uint8_t data[RSI_BLE_MAX_DATA_LEN];
} rsi_ble_resp_local_att_value_t;

// The value of any attribute of the database: RSI_BLE_ERROR_ATTRIBUTE_NOT_FOUND
// when there is none at `handle`.
sl_status_t rsi_ble_get_local_att_value(uint16_t handle, rsi_ble_resp_local_att_value_t* value);
// A new value for the attribute, for the phone's next read; at most
// RSI_BLE_MAX_DATA_LEN bytes.
sl_status_t rsi_ble_set_local_att_value(uint16_t handle, uint16_t data_len, const uint8_t* data);

// A notification or indication of the attribute's value (at most ATT MTU − 3
// bytes) to the connected phone. A notification takes one of the
// controller's notification buffers and is refused with
// RSI_BLE_ERROR_LIMIT_REACHED while none is free; an indication is refused
// with RSI_BLE_ERROR_COMMAND_DISALLOWED while the previous one waits for its
// confirmation.
sl_status_t rsi_ble_notify_value(const uint8_t* dev_addr, uint16_t handle, uint16_t data_len, const uint8_t* data);
sl_status_t rsi_ble_indicate_value(const uint8_t* dev_addr, uint16_t handle, uint16_t data_len, const uint8_t* data);
// Answers the phone's pending write request: 0 accepted, else the ATT error code to send.
sl_status_t rsi_ble_gatt_write_response(const uint8_t* dev_addr, uint8_t type);
// Completes the phone's pending write request the way an indication's
// confirmation completes: the phone gets its write response.
sl_status_t rsi_ble_indicate_confirm(const uint8_t* dev_addr);

// --- GATT events ------------------------------------------------------------------

// pkt_type: 0 a write command (no response), 2 a write request, 3 and 4 a
// notification and an indication the phone sent; handle little-endian.
typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t reserved;
    uint8_t pkt_type;
    uint8_t handle[2];
    uint8_t length;
    uint8_t att_value[RSI_BLE_MAX_DATA_LEN];
} rsi_ble_event_write_t;

typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint16_t mtu_size;
} rsi_ble_event_mtu_t;

typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
} rsi_ble_set_att_resp_t;

typedef void (*rsi_ble_on_gatt_write_event_t)(uint16_t event_id, rsi_ble_event_write_t* write);
typedef void (*rsi_ble_on_mtu_event_t)(rsi_ble_event_mtu_t* mtu);
// The phone confirmed an indication (status 0), or it timed out (non-zero).
typedef void (*rsi_ble_on_event_indication_confirmation_t)(uint16_t status, rsi_ble_set_att_resp_t* confirmation);

sl_status_t rsi_ble_gatt_register_callbacks(rsi_ble_on_gatt_write_event_t on_write,
                                            rsi_ble_on_mtu_event_t on_mtu,
                                            rsi_ble_on_event_indication_confirmation_t on_indication_confirmation);

#ifdef __cplusplus
}
#endif
