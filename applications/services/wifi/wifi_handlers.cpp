// The requests that the radio answers at once: Init, Connect, Disconnect and
// GetBackendInfo, each ending in its one response.
#include <string.h>

#include "applications/services/wifi/wifi_i.h"
#include "nimo/core/kernel.h"
#include "nimo/core/log.h"

namespace {

constexpr int kConnectAttempts = 3;
constexpr uint32_t kConnectRetryDelayMs = 250;

// A radio status without a case of its own in the decoder reaches the host as WifiStatusError. The
// other response fields go out as they stand, so a handler fills them in before calling this.
void answer(Wifi* instance, sl_status_t status) {
    instance->response.status = wifi_decode_sl_status(status);
    wifi_send_response(instance);
}

// Hands the status back unchanged, so a radio call can be wrapped in place. The log keeps the
// exact code, which the host's coarser status loses.
sl_status_t log_failure(const char* what, sl_status_t status) {
    if(status != SL_STATUS_OK) NIMO_LOG_E(kWifiTag, "%s: %lX", what, static_cast<unsigned long>(status));
    return status;
}

// The pass phrase's length: the characters before the first NUL within its field.
uint32_t passphrase_length(const WifiCredentials& credentials) {
    // The bound matters for a pass phrase that fills its field and so has no NUL.
    return static_cast<uint32_t>(strnlen(credentials.passphrase, sizeof(credentials.passphrase)));
}

sl_status_t store_profile(const WifiCredentials& credentials, sl_wifi_security_t security) {
    sl_net_wifi_client_profile_t profile = {};
    profile.config.security = security;
    // Ties the profile to the pass phrase, which store_passphrase files under this same id.
    profile.config.credential_id = SL_NET_DEFAULT_WIFI_CLIENT_CREDENTIAL_ID;
    wifi_encode_ssid(&profile.config.ssid, credentials.ssid);
    return log_failure("Failed to set Wifi profile",
                       sl_net_set_profile(SL_NET_WIFI_CLIENT_1_INTERFACE, SL_NET_PROFILE_ID_0, &profile));
}

sl_status_t store_passphrase(const WifiCredentials& credentials) {
    // An open network has no pass phrase to store; a credential set for an earlier network is left
    // in place.
    if(credentials.security_mode == WifiSecurityModeOpen) return SL_STATUS_OK;
    return log_failure("Failed to set Wifi passphrase",
                       sl_net_set_credential(SL_NET_DEFAULT_WIFI_CLIENT_CREDENTIAL_ID, SL_NET_WIFI_PSK,
                                             credentials.passphrase, passphrase_length(credentials)));
}

// Blocks the service thread while it tries up to three times. The pause follows each failure, the
// last one included, so a join that never succeeds adds 3 * 250 = 750 ms to the attempts
// themselves. Only the last attempt's status is logged and returned.
sl_status_t bring_up() {
    sl_status_t status = SL_STATUS_FAIL;
    for(int attempt = 0; attempt < kConnectAttempts; attempt++) {
        status = sl_net_up(SL_NET_WIFI_CLIENT_1_INTERFACE, SL_NET_PROFILE_ID_0);
        if(status == SL_STATUS_OK) break;
        nimo_delay_ms(kConnectRetryDelayMs);
    }
    return log_failure("Failed to bring Wifi interface UP", status);
}

}  // namespace

void wifi_init_request_handler(Wifi* instance) {
    NIMO_LOG_D(kWifiTag, "Init");
    sl_mac_address_t mac = {};
    sl_status_t status = log_failure("Failed to get MAC address", sl_wifi_get_mac_address(SL_WIFI_CLIENT_INTERFACE, &mac));
    // After a failure the address field keeps its earlier contents, and the status tells the host
    // not to rely on it.
    if(status == SL_STATUS_OK) memcpy(instance->response.hw_address, mac.octet, sizeof(mac.octet));
    answer(instance, status);
}

// A security mode outside the channel's range reaches neither the radio nor its tables.
void wifi_connect_request_handler(Wifi* instance) {
    NIMO_LOG_D(kWifiTag, "Connect");
    // Copied out first, so nothing below reads the shared request again during a join that may
    // take long.
    const WifiCredentials credentials = instance->request.connect_request.credentials;
    sl_wifi_security_t security = SL_WIFI_OPEN;
    if(!wifi_encode_security_mode(credentials.security_mode, &security)) {
        NIMO_LOG_W(kWifiTag, "Unknown security mode %u", static_cast<unsigned>(credentials.security_mode));
        // Set directly, since the radio was not asked and there is no status of its to decode.
        instance->response.status = WifiStatusError;
        wifi_send_response(instance);
        return;
    }
    // The profile and the pass phrase must be stored before the interface comes up, because the
    // join works from them. Each step runs only if the one before succeeded, so the host is told
    // of the first failure.
    sl_status_t status = store_profile(credentials, security);
    if(status == SL_STATUS_OK) status = store_passphrase(credentials);
    if(status == SL_STATUS_OK) status = bring_up();
    // The state changes only after a successful join, and before the host gets its answer.
    // wifi_link_lost acts only in the connected state.
    if(status == SL_STATUS_OK) wifi_set_state(instance, WifiBackendStateConnected);
    answer(instance, status);
}

void wifi_disconnect_request_handler(Wifi* instance) {
    NIMO_LOG_D(kWifiTag, "Disconnect");
    sl_status_t status = log_failure("Failed to bring Wifi interface DOWN", sl_net_down(SL_NET_WIFI_CLIENT_1_INTERFACE));
    // If the interface could not be taken down, the state stays as it was and only the host's
    // answer tells of the failure.
    if(status == SL_STATUS_OK) wifi_set_state(instance, WifiBackendStateDisconnected);
    answer(instance, status);
}

// A failure leaves the union as an earlier answer left it.
void wifi_get_backend_info_request_handler(Wifi* instance) {
    NIMO_LOG_D(kWifiTag, "GetBackendInfo");
    sl_si91x_rsp_wireless_info_t info = {};
    int32_t rssi = 0;
    sl_status_t status = log_failure("Failed to get wireless info", sl_wifi_get_wireless_info(&info));
    if(status == SL_STATUS_OK) {
        status = log_failure("Failed to get RSSI", sl_wifi_get_signal_strength(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, &rssi));
    }
    // The union is written only once both queries have succeeded, so the answer never mixes a new
    // BSSID with an old signal strength.
    if(status == SL_STATUS_OK) {
        WifiBackendInfo& backend_info = instance->response.backend_info;
        memcpy(backend_info.bssid, info.bssid, sizeof(backend_info.bssid));
        backend_info.rssi = rssi;
        backend_info.channel = info.channel_number;
    }
    answer(instance, status);
}
