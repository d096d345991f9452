// The application's hooks, for an application that defines none: its
// interfaces answer not supported, and the frames the station receives are
// dropped and counted. The application's own definitions take their place.
#include "np.h"
#include "nwp.h"
#include "sl_net.h"

extern "C" {

__attribute__((weak)) sl_status_t sl_net_wifi_client_init(sl_net_interface_t, const void*, void*,
                                                          sl_net_event_handler_t) {
    return SL_STATUS_NOT_SUPPORTED;
}

__attribute__((weak)) sl_status_t sl_net_wifi_client_deinit(sl_net_interface_t) {
    return SL_STATUS_NOT_SUPPORTED;
}

__attribute__((weak)) sl_status_t sl_net_wifi_client_up(sl_net_interface_t, sl_net_profile_id_t) {
    return SL_STATUS_NOT_SUPPORTED;
}

__attribute__((weak)) sl_status_t sl_net_wifi_client_down(sl_net_interface_t) {
    return SL_STATUS_NOT_SUPPORTED;
}

__attribute__((weak)) sl_status_t sl_net_wifi_ap_init(sl_net_interface_t, const void*, void*, sl_net_event_handler_t) {
    return SL_STATUS_NOT_SUPPORTED;
}

__attribute__((weak)) sl_status_t sl_net_wifi_ap_deinit(sl_net_interface_t) {
    return SL_STATUS_NOT_SUPPORTED;
}

__attribute__((weak)) sl_status_t sl_net_wifi_ap_up(sl_net_interface_t, sl_net_profile_id_t) {
    return SL_STATUS_NOT_SUPPORTED;
}

__attribute__((weak)) sl_status_t sl_net_wifi_ap_down(sl_net_interface_t) {
    return SL_STATUS_NOT_SUPPORTED;
}

__attribute__((weak)) sl_status_t sl_si91x_host_process_data_frame(sl_wifi_interface_t, sl_wifi_buffer_t*) {
    sim::np::count_without_hook();
    return SL_STATUS_OK;
}

}  // extern "C"
