// Conversions between the radio's values and the channel's, by table.
#include <string.h>

#include <array>

#include "applications/services/wifi/wifi_i.h"

namespace {

constexpr std::array<sl_wifi_security_t, WifiSecurityModeMax> kSecurityToRadio = {
    SL_WIFI_OPEN,           SL_WIFI_WPA,  SL_WIFI_WPA2,           SL_WIFI_WEP,
    SL_WIFI_WPA_WPA2_MIXED, SL_WIFI_WPA3, SL_WIFI_WPA3_TRANSITION, SL_WIFI_OPEN,
};

constexpr std::array<WifiSecurityMode, 11> kSecurityFromRadio = {
    WifiSecurityModeOpen,         WifiSecurityModeWpa,         WifiSecurityModeWpa2,
    WifiSecurityModeWep,          WifiSecurityModeUnsupported, WifiSecurityModeUnsupported,
    WifiSecurityModeWpaWpa2Mixed, WifiSecurityModeWpa3,        WifiSecurityModeWpa3Transition,
    WifiSecurityModeUnsupported,  WifiSecurityModeUnsupported,
};

}  // namespace

WifiStatus wifi_decode_sl_status(sl_status_t status) {
    switch(status) {
    case SL_STATUS_OK:
        return WifiStatusOk;
    case SL_STATUS_SI91X_SCAN_NOT_POSSIBLE:
        return WifiStatusScanNotPossible;
    case SL_STATUS_SI91X_NO_AP_FOUND:
        return WifiStatusAccessPointNotFound;
    case SL_STATUS_SI91X_AUTHENTICATION_FAILED:
    case SL_STATUS_SI91X_SECURITY_MISMATCH:
        return WifiStatusAuthenticationFailed;
    default:
        return WifiStatusError;
    }
}

bool wifi_encode_security_mode(WifiSecurityMode mode, sl_wifi_security_t* security) {
    if(mode >= kSecurityToRadio.size()) return false;
    *security = kSecurityToRadio[mode];
    return true;
}

// A value the radio defines no meaning for is a kind this channel does not support.
WifiSecurityMode wifi_decode_security_mode(sl_wifi_security_t security) {
    if(static_cast<size_t>(security) >= kSecurityFromRadio.size()) return WifiSecurityModeUnsupported;
    return kSecurityFromRadio[security];
}

// The radio's SSID was cleared with its profile, so a 32-character name
// without NUL measures 32.
void wifi_encode_ssid(sl_wifi_ssid_t* sl_ssid, const char* ssid) {
    const size_t length = strnlen(ssid, kWifiSsidMaxLength);
    memcpy(sl_ssid->value, ssid, length);
    sl_ssid->length = static_cast<uint8_t>(length);
}
