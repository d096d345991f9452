// Scans: started at the host's request, ended by the radio's event, answered
// with the networks the radio stored, after which its store is emptied.
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "applications/services/wifi/wifi_i.h"
#include "nimo/core/check.h"
#include "nimo/core/log.h"

namespace {

// Runs a scan in two halves joined by the event loop. The request handler starts it and, if the
// radio reports it in progress, returns without answering; the radio's callback later records the
// outcome and posts an event, on which wifi_scan_complete fills the shared response and sends it.
// The scan_running flag spans the gap and marks that an answer is still owed.
void copy_ssid(char* into, const uint8_t* ssid) {
    const size_t length = strnlen(reinterpret_cast<const char*>(ssid), kWifiSsidSize);
    memset(into, 0, kWifiSsidSize);
    memcpy(into, ssid, length);
}

void fill_results(WifiScanResults* results, const sl_wifi_extended_scan_result_t* entries, uint16_t count) {
    for(uint16_t i = 0; i < count; i++) {
        WifiScanResult& result = results->data[i];
        copy_ssid(result.ssid, entries[i].ssid);
        result.security_mode = wifi_decode_security_mode(static_cast<sl_wifi_security_t>(entries[i].security_mode));
        result.rssi = entries[i].rssi;
    }
}

// Writes the status only when reading the store fails, so the scan's own status, set by the caller
// beforehand, survives a successful read.
void wifi_prepare_scan_response(WifiResponse* response) {
    auto* entries = static_cast<sl_wifi_extended_scan_result_t*>(
        calloc(kWifiScanResultsMax, sizeof(sl_wifi_extended_scan_result_t)));
    uint16_t count = 0;
    sl_wifi_extended_scan_result_parameters_t parameters = {};
    parameters.scan_results = entries;
    parameters.array_length = kWifiScanResultsMax;
    parameters.result_count = &count;
    sl_status_t status = sl_wifi_get_stored_scan_results(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, &parameters);
    if(status == SL_STATUS_OK) {
        // Both the allocated entries and the response hold 28 networks, so a reported count of 40
        // would be cut to 28 before fill_results loops over it.
        count = std::min<uint16_t>(count, kWifiScanResultsMax);
        fill_results(&response->scan_results, entries, count);
    } else {
        response->status = wifi_decode_sl_status(status);
        count = 0;
    }
    response->scan_results.count = static_cast<uint8_t>(count);
    sli_wifi_flush_scan_results_database();
    free(entries);
}

}  // namespace

void wifi_scan_request_handler(Wifi* instance) {
    NIMO_LOG_D(kWifiTag, "Scan");
    sl_wifi_scan_configuration_t configuration = default_wifi_scan_configuration;
    configuration.type = SL_WIFI_SCAN_TYPE_EXTENDED;
    sl_status_t status = sl_wifi_start_scan(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, nullptr, &configuration);
    // This is the one status whose answer comes later; any other is answered at once below.
    if(status == SL_STATUS_IN_PROGRESS) {
        instance->scan_running = true;
        return;
    }
    instance->response.status = wifi_decode_sl_status(status);
    wifi_send_response(instance);
}

void wifi_scan_complete(Wifi* instance) {
    if(!instance->scan_running) {
        NIMO_LOG_W(kWifiTag, "Scan end without a scan");
        return;
    }
    instance->scan_running = false;
    // A request refused during the scan has put its own type into the shared response, so the type
    // is set again here.
    instance->response.type = WifiRequestTypeScan;
    instance->response.status = instance->scan_status.load();
    wifi_prepare_scan_response(&instance->response);
    wifi_send_response(instance);
}

sl_status_t wifi_scan_callback(sl_wifi_event_t event, void* result, uint32_t, void* context) {
    nimo_assert(context);
    auto* instance = static_cast<Wifi*>(context);
    sl_status_t answer = 0;
    if(event & SL_WIFI_EVENT_FAIL_INDICATION) {
        instance->scan_status = wifi_decode_sl_status(*static_cast<const sl_status_t*>(result));
        answer = 1;
    } else {
        instance->scan_status = WifiStatusOk;
    }
    // Posted after scan_status is stored, because wifi_scan_complete reads that status when the
    // event is handled.
    nimo_event_loop_set_custom_event(instance->event_loop, WifiEventScanComplete);
    return answer;
}
