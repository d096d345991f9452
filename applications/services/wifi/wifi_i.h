// The service's insides, shared by its parts.
#pragma once

#include <atomic>

#include "applications/services/intercom/intercom.h"
#include "applications/services/wifi/wifi.h"
#include "applications/services/wifi/wifi_records.h"
#include "lwip/netif.h"
#include "lwip/tcpip.h"
#include "nimo/core/event_loop.h"
#include "nimo/core/pubsub.h"
#include "nimo/core/semaphore.h"
#include "sl_net.h"
#include "sl_wifi.h"

constexpr char kWifiTag[] = "Wifi";

enum : uint32_t {
    WifiEventRequest = 1,       // a request was copied into `request`
    WifiEventScanComplete = 2,  // the radio finished a scan
    WifiEventLinkLost = 4,      // the radio lost its network on its own
};

struct Wifi {
    NimoEventLoop* event_loop;
    NimoPubSub* event_pubsub;  // the data of the record "wifi"
    IntercomChannel* intercom_ch_control;
    IntercomChannel* intercom_ch_data;
    NimoSemaphore* tcpip_lock;      // a job run in LwipWorker is done
    NimoSemaphore* ip6_addr_valid;  // the link-local address has settled
    struct netif netif;
    WifiRequest request;
    WifiResponse response;
    WifiBackendState state;
    // Service thread only: a scan's answer is still to come.
    bool scan_running;
    // The scan's outcome, from the radio's event thread; response.status is
    // the service thread's, since another request may be answered meanwhile.
    std::atomic<WifiStatus> scan_status;
};

typedef void (*WifiRequestHandler)(Wifi* instance);

// Service thread unless said otherwise.
void wifi_send_response(Wifi* instance);
void wifi_set_state(Wifi* instance, WifiBackendState state);
void wifi_custom_event_callback(uint32_t events, void* context);
// In the link's receive thread.
void wifi_intercom_rx_callback(const uint8_t* data, size_t data_size, void* context);

void wifi_init_request_handler(Wifi* instance);
void wifi_scan_request_handler(Wifi* instance);
void wifi_connect_request_handler(Wifi* instance);
void wifi_disconnect_request_handler(Wifi* instance);
void wifi_get_backend_info_request_handler(Wifi* instance);
void wifi_scan_complete(Wifi* instance);
// The radio has lost the station's network on its own.
void wifi_link_lost(Wifi* instance);
// In the radio's event thread.
sl_status_t wifi_scan_callback(sl_wifi_event_t event, void* result, uint32_t result_length, void* context);
sl_status_t wifi_join_callback(sl_wifi_event_t event, void* result, uint32_t result_length, void* context);

// Conversions between the radio's values and the channel's.
WifiStatus wifi_decode_sl_status(sl_status_t status);
// False for a mode outside the channel's range; `security` is then untouched.
bool wifi_encode_security_mode(WifiSecurityMode mode, sl_wifi_security_t* security);
WifiSecurityMode wifi_decode_security_mode(sl_wifi_security_t security);
void wifi_encode_ssid(sl_wifi_ssid_t* sl_ssid, const char* ssid);

// The IP stack's side (wifi_backend_net).
void wifi_net_tcpip_init(Wifi* wifi);
void wifi_net_tcpip_callback(tcpip_callback_fn callback, void* context);
void wifi_net_tcpip_unlock(void);
void wifi_net_tcpip_input(const uint8_t* data, uint16_t data_len);
void wifi_net_intercom_input(const uint8_t* data, uint16_t data_len);
err_t wifi_net_tcpip_output_callback(struct netif* netif, struct pbuf* p);
void wifi_net_intercom_rx_callback(const uint8_t* data, size_t data_size, void* context);
// Takes the interface down in LwipWorker and waits for it.
void wifi_net_tcpip_netif_down(void);
// The service object the IP stack's side works for; checked to be set.
Wifi* wifi_net_instance(void);
