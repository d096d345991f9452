// Network layer of the vendor SDK. For the Wi-Fi client interfaces it calls
// hooks that the application defines.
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

// `configuration` is the interface's device configuration (for Wi-Fi an
// sl_wifi_device_configuration_t).
sl_status_t sl_net_init(sl_net_interface_t interface, const void* configuration, void* network_context,
                        sl_net_event_handler_t event_handler);
sl_status_t sl_net_deinit(sl_net_interface_t interface);

// Hooks of the application.
sl_status_t sl_net_wifi_client_init(sl_net_interface_t interface, const void* configuration, void* network_context,
                                    sl_net_event_handler_t event_handler);
sl_status_t sl_net_wifi_client_deinit(sl_net_interface_t interface);
sl_status_t sl_net_wifi_ap_init(sl_net_interface_t interface, const void* configuration, void* network_context,
                                sl_net_event_handler_t event_handler);
sl_status_t sl_net_wifi_ap_deinit(sl_net_interface_t interface);

#ifdef __cplusplus
}
#endif
