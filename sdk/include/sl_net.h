// Network layer of the vendor SDK. It owns no interface of its own: for the
// Wi-Fi client and access-point interfaces it calls hooks that the
// application defines, in the caller's thread. Blocking and event threads as
// sl_status.h states.
#pragma once

#include <stdint.h>

#include "sl_status.h"
#include "sl_wifi.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    SL_NET_WIFI_CLIENT_1_INTERFACE = 1,
    SL_NET_WIFI_CLIENT_2_INTERFACE = 2,
    SL_NET_WIFI_AP_1_INTERFACE = 3,
    SL_NET_WIFI_AP_2_INTERFACE = 4,
} sl_net_interface_t;

typedef sl_status_t (*sl_net_event_handler_t)(uint32_t event, sl_status_t status, void* data, uint32_t data_length);

// Brings `interface` up with its device configuration (for Wi-Fi an
// sl_wifi_device_configuration_t) through the application's hook for that
// interface, and returns the hook's status; an interface without a hook
// answers SL_STATUS_NOT_SUPPORTED. `event_handler` receives the interface's
// events in the SDK's event thread.
sl_status_t sl_net_init(sl_net_interface_t interface, const void* configuration, void* network_context,
                        sl_net_event_handler_t event_handler);
// Takes `interface` down through the application's hook.
sl_status_t sl_net_deinit(sl_net_interface_t interface);

// Hooks of the application, called by sl_net_init and sl_net_deinit in the caller's thread.
sl_status_t sl_net_wifi_client_init(sl_net_interface_t interface, const void* configuration, void* network_context,
                                    sl_net_event_handler_t event_handler);
sl_status_t sl_net_wifi_client_deinit(sl_net_interface_t interface);
sl_status_t sl_net_wifi_ap_init(sl_net_interface_t interface, const void* configuration, void* network_context,
                                sl_net_event_handler_t event_handler);
sl_status_t sl_net_wifi_ap_deinit(sl_net_interface_t interface);

// --- Profiles, credentials and the station's link ---------------------------

typedef enum {
    SL_NET_PROFILE_ID_0 = 0,
    SL_NET_PROFILE_ID_1 = 1,
    SL_NET_AUTO_JOIN = 255,  // not a stored profile
} sl_net_profile_id_t;

typedef enum {
    SL_NET_IP_MANAGEMENT_UNSET = 0,
} sl_net_ip_management_t;

// The network processor's own IP stack is bypassed: nothing to configure.
typedef struct {
    sl_net_ip_management_t mode;
} sl_net_ip_configuration_t;

typedef struct {
    sl_wifi_client_configuration_t config;
    sl_net_ip_configuration_t ip;
} sl_net_wifi_client_profile_t;

// Stores `profile` for `interface` under `profile_id`, replacing what was there.
sl_status_t sl_net_set_profile(sl_net_interface_t interface, sl_net_profile_id_t profile_id,
                               const sl_net_wifi_client_profile_t* profile);
// The profile stored under `profile_id`; SL_STATUS_NOT_FOUND when none is.
sl_status_t sl_net_get_profile(sl_net_interface_t interface, sl_net_profile_id_t profile_id,
                               sl_net_wifi_client_profile_t* profile);

typedef uint32_t sl_net_credential_id_t;
#define SL_NET_DEFAULT_WIFI_CLIENT_CREDENTIAL_ID ((sl_net_credential_id_t)1)

typedef enum {
    SL_NET_WIFI_PSK = 1,  // a pass phrase of 1 to 63 characters (or a 64-digit key)
} sl_net_credential_type_t;

// Stores `length` bytes of `credential` under `id`, replacing what was there;
// SL_STATUS_INVALID_PARAMETER for a pass phrase longer than 64 bytes.
sl_status_t sl_net_set_credential(sl_net_credential_id_t id, sl_net_credential_type_t type, const void* credential,
                                  uint32_t length);

// Brings `interface` up with its stored profile `profile_id`, or takes it
// down, through the application's hook for that interface, and returns the
// hook's status; an interface without a hook answers SL_STATUS_NOT_SUPPORTED.
sl_status_t sl_net_up(sl_net_interface_t interface, sl_net_profile_id_t profile_id);
sl_status_t sl_net_down(sl_net_interface_t interface);

// Hooks of the application, called by sl_net_up and sl_net_down in the caller's thread.
sl_status_t sl_net_wifi_client_up(sl_net_interface_t interface, sl_net_profile_id_t profile_id);
sl_status_t sl_net_wifi_client_down(sl_net_interface_t interface);
sl_status_t sl_net_wifi_ap_up(sl_net_interface_t interface, sl_net_profile_id_t profile_id);
sl_status_t sl_net_wifi_ap_down(sl_net_interface_t interface);

#ifdef __cplusplus
}
#endif
