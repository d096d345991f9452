// A network the radio loses on its own (the access point went away): the
// interface goes down and whoever watches "wifi" hears of it, as after a
// Disconnect.
#include "applications/services/wifi/wifi_i.h"
#include "nimo/core/check.h"
#include "nimo/core/log.h"

// Every join event tells of a network lost.
sl_status_t wifi_join_callback(sl_wifi_event_t, void*, uint32_t, void* context) {
    nimo_assert(context);
    auto* instance = static_cast<Wifi*>(context);
    nimo_event_loop_set_custom_event(instance->event_loop, WifiEventLinkLost);
    return 0;
}

void wifi_link_lost(Wifi* instance) {
    if(instance->state != WifiBackendStateConnected) return;
    NIMO_LOG_W(kWifiTag, "Connection lost");
    wifi_net_tcpip_netif_down();
    wifi_set_state(instance, WifiBackendStateDisconnected);
}
