// Network layer of the vendor SDK. It owns no interface of its own: for the
// Wi-Fi client and access-point interfaces it calls hooks that the
// application defines, in the caller's thread. Blocking and event threads as
// sl_status.h states.
#pragma once

#include <stdint.h>

#include "sl_status.h"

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

#ifdef __cplusplus
}
#endif
