// Requests from the host and their answers: one 100-byte request at a time,
// one 1016-byte response each. A request the protocol does not allow is
// answered with an error instead of reaching the radio.
#include <string.h>

#include <array>

#include "applications/services/wifi/wifi_i.h"
#include "nimo/core/check.h"
#include "nimo/core/log.h"

namespace {

constexpr std::array<WifiRequestHandler, WifiRequestTypeMax> wifi_request_handlers = {
    wifi_init_request_handler,       wifi_scan_request_handler,
    wifi_connect_request_handler,    wifi_disconnect_request_handler,
    wifi_get_backend_info_request_handler,
};

void answer(Wifi* instance, WifiStatus status) {
    instance->response.status = status;
    wifi_send_response(instance);
}

// While a scan runs its answer is still owed, so the host has broken the
// one-request rule: the newcomer hears that the radio is busy scanning.
void handle_request(Wifi* instance) {
    const WifiRequestType type = instance->request.type;
    instance->response.type = type;
    if(type >= WifiRequestTypeMax) {
        NIMO_LOG_W(kWifiTag, "Unknown request type %u", static_cast<unsigned>(type));
        answer(instance, WifiStatusError);
        return;
    }
    if(instance->scan_running) {
        NIMO_LOG_W(kWifiTag, "Request %u while scanning", static_cast<unsigned>(type));
        answer(instance, WifiStatusScanNotPossible);
        return;
    }
    wifi_request_handlers[type](instance);
}

}  // namespace

// A scan that ends in the same turn as a new request is answered first, so
// that the newcomer is handled as a request of its own.
void wifi_custom_event_callback(uint32_t events, void* context) {
    nimo_assert(context);
    auto* instance = static_cast<Wifi*>(context);
    if(events & WifiEventScanComplete) wifi_scan_complete(instance);
    if(events & WifiEventLinkLost) wifi_link_lost(instance);
    if(events & WifiEventRequest) handle_request(instance);
}

void wifi_intercom_rx_callback(const uint8_t* data, size_t data_size, void* context) {
    nimo_assert(context);
    auto* instance = static_cast<Wifi*>(context);
    if(data_size != sizeof(WifiRequest)) {
        NIMO_LOG_W(kWifiTag, "Dropping control message of %lu bytes", static_cast<unsigned long>(data_size));
        return;
    }
    memcpy(&instance->request, data, sizeof(WifiRequest));
    nimo_event_loop_set_custom_event(instance->event_loop, WifiEventRequest);
}

void wifi_send_response(Wifi* instance) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&instance->response);
    nimo_check(intercom_tx(instance->intercom_ch_control, bytes, sizeof(WifiResponse), NimoWaitForever) ==
               sizeof(WifiResponse));
}

void wifi_set_state(Wifi* instance, WifiBackendState state) {
    if(instance->state == state) return;
    instance->state = state;
    nimo_pubsub_publish(instance->event_pubsub, &instance->state);
}
