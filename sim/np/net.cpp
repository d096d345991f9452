// The network layer: interfaces handed to the application's hooks.
#include "np.h"
#include "sl_net.h"

namespace {

// Compares the whole value, not single bits, so a value that combines interfaces does not match.
bool is_client(sl_net_interface_t interface) {
    return interface == SL_NET_WIFI_CLIENT_1_INTERFACE || interface == SL_NET_WIFI_CLIENT_2_INTERFACE;
}

bool is_access_point(sl_net_interface_t interface) {
    return interface == SL_NET_WIFI_AP_1_INTERFACE || interface == SL_NET_WIFI_AP_2_INTERFACE;
}

// `call` for `interface`, through the application's hook for its kind.
template<typename... Args>
sl_status_t route(const char* call, sl_net_interface_t interface, sl_status_t (*client)(sl_net_interface_t, Args...),
                  sl_status_t (*access_point)(sl_net_interface_t, Args...), Args... args) {
    // The failure is consumed before the interface is looked at, so a call for an unsupported
    // interface uses it up too.
    if(auto failure = sim::np::take_failure(call)) return *failure;
    // The hook runs in the caller's context with no processor command held here, so it can issue
    // commands of its own. Its status goes back unchanged.
    if(is_client(interface)) return client(interface, args...);
    if(is_access_point(interface)) return access_point(interface, args...);
    return SL_STATUS_NOT_SUPPORTED;
}

}  // namespace

extern "C" {

sl_status_t sl_net_init(sl_net_interface_t interface, const void* configuration, void* network_context,
                        sl_net_event_handler_t event_handler) {
    // Both hooks and the arguments must agree on the exact parameter types, or `Args` cannot be
    // deduced.
    return route("sl_net_init", interface, sl_net_wifi_client_init, sl_net_wifi_ap_init, configuration,
                 network_context, event_handler);
}

sl_status_t sl_net_deinit(sl_net_interface_t interface) {
    return route("sl_net_deinit", interface, sl_net_wifi_client_deinit, sl_net_wifi_ap_deinit);
}

sl_status_t sl_net_up(sl_net_interface_t interface, sl_net_profile_id_t profile_id) {
    return route("sl_net_up", interface, sl_net_wifi_client_up, sl_net_wifi_ap_up, profile_id);
}

// No record of earlier calls is kept, so this reaches the hook even without a `sl_net_up` before
// it.
sl_status_t sl_net_down(sl_net_interface_t interface) {
    return route("sl_net_down", interface, sl_net_wifi_client_down, sl_net_wifi_ap_down);
}

}  // extern "C"
