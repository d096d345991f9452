// Building the service and its entry: the IP stack's interface first, then
// the radio, then the record "wifi".
#include <stdlib.h>

#include <new>

#include "applications/services/network/network.h"
#include "applications/services/wifi/wifi_i.h"
#include "nimo/core/log.h"
#include "nimo/core/record.h"

namespace {

// Station only, 2.4 GHz, the radio shared with BLE, and the network
// processor's own IP stack bypassed so that every data frame comes to us.
const sl_wifi_device_configuration_t wifi_config_client = {
    .boot_option = 0x31,
    .mac_address = nullptr,
    .band = SL_WIFI_BAND_MODE_2_4GHZ,
    .region_code = SL_WIFI_REGION_WORLD_DOMAIN,
    .boot_config =
        {
            .oper_mode = SL_WIFI_CLIENT_MODE,
            .coex_mode = SL_WIFI_SYSTEM_WLAN_BLE_MODE,
            .feature_bit_map = 0x00000037,
            .tcp_ip_feature_bit_map = 0x80000001,
            .custom_feature_bit_map = 0x81000000,
            .ext_custom_feature_bit_map = 0xA0402000,
            .bt_feature_bit_map = 0xC0000000,
            .ext_tcp_ip_feature_bit_map = 0x80000000,
            .ble_feature_bit_map = 0xE81E1A50,
            .ble_ext_feature_bit_map = 0x00004802,
            .config_feature_bit_map = 0x00000001,
        },
};

// A failure is logged and start-up goes on: later requests then fail with the radio's status.
void wifi_init_driver(Wifi* instance) {
    sl_status_t status = sl_net_init(SL_NET_WIFI_CLIENT_1_INTERFACE, &wifi_config_client, nullptr, nullptr);
    if(status == SL_STATUS_OK) {
        status = sl_wifi_set_callback(SL_WIFI_SCAN_RESULT_EVENTS, wifi_scan_callback, instance);
    }
    if(status == SL_STATUS_OK) status = sl_wifi_set_callback(SL_WIFI_JOIN_EVENTS, wifi_join_callback, instance);
    if(status != SL_STATUS_OK) {
        NIMO_LOG_E(kWifiTag, "Failed to initialise Wifi: %lX", static_cast<unsigned long>(status));
    }
}

Wifi* wifi_alloc() {
    auto* instance = new(calloc(1, sizeof(Wifi))) Wifi{};
    instance->event_loop = nimo_event_loop_alloc();
    instance->event_pubsub = nimo_pubsub_alloc();
    instance->tcpip_lock = nimo_semaphore_alloc(1, 0);
    instance->ip6_addr_valid = nimo_semaphore_alloc(1, 0);
    instance->state = WifiBackendStateDisconnected;

    nimo_record_open(NETWORK_RECORD);
    nimo_event_loop_set_custom_event_callback(instance->event_loop, wifi_custom_event_callback, instance);
    auto* intercom = static_cast<Intercom*>(nimo_record_open(INTERCOM_RECORD));
    instance->intercom_ch_control =
        intercom_channel_open(intercom, IntercomChannelIdWifiControl, wifi_intercom_rx_callback, instance);
    instance->intercom_ch_data =
        intercom_channel_open(intercom, IntercomChannelIdWifiData, wifi_net_intercom_rx_callback, instance);
    wifi_net_tcpip_init(instance);
    wifi_init_driver(instance);
    nimo_record_create(WIFI_RECORD, instance->event_pubsub);
    return instance;
}

}  // namespace

extern "C" int32_t wifi_srv(void*) {
    Wifi* instance = wifi_alloc();
    nimo_event_loop_run(instance->event_loop);
    return 0;
}
