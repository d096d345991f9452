// The network layer: interfaces handed to the application's hooks.
#include "np.h"
#include "sl_net.h"

namespace {

bool is_client(sl_net_interface_t interface) {
    return interface == SL_NET_WIFI_CLIENT_1_INTERFACE || interface == SL_NET_WIFI_CLIENT_2_INTERFACE;
}

bool is_access_point(sl_net_interface_t interface) {
    return interface == SL_NET_WIFI_AP_1_INTERFACE || interface == SL_NET_WIFI_AP_2_INTERFACE;
}

}  // namespace

extern "C" {

sl_status_t sl_net_init(sl_net_interface_t interface, const void* configuration, void* network_context,
                        sl_net_event_handler_t event_handler) {
    if(auto failure = sim::np::take_failure("sl_net_init")) return *failure;
    if(is_client(interface)) return sl_net_wifi_client_init(interface, configuration, network_context, event_handler);
    if(is_access_point(interface)) return sl_net_wifi_ap_init(interface, configuration, network_context, event_handler);
    return SL_STATUS_NOT_SUPPORTED;
}

sl_status_t sl_net_deinit(sl_net_interface_t interface) {
    if(auto failure = sim::np::take_failure("sl_net_deinit")) return *failure;
    if(is_client(interface)) return sl_net_wifi_client_deinit(interface);
    if(is_access_point(interface)) return sl_net_wifi_ap_deinit(interface);
    return SL_STATUS_NOT_SUPPORTED;
}

sl_status_t sl_net_up(sl_net_interface_t interface, sl_net_profile_id_t profile_id) {
    if(auto failure = sim::np::take_failure("sl_net_up")) return *failure;
    if(is_client(interface)) return sl_net_wifi_client_up(interface, profile_id);
    if(is_access_point(interface)) return sl_net_wifi_ap_up(interface, profile_id);
    return SL_STATUS_NOT_SUPPORTED;
}

sl_status_t sl_net_down(sl_net_interface_t interface) {
    if(auto failure = sim::np::take_failure("sl_net_down")) return *failure;
    if(is_client(interface)) return sl_net_wifi_client_down(interface);
    if(is_access_point(interface)) return sl_net_wifi_ap_down(interface);
    return SL_STATUS_NOT_SUPPORTED;
}

}  // extern "C"
