// The Wi-Fi channels: control (WifiControl, 1), 100-byte requests answered by
// one 1016-byte response each; data (WifiData, 2), one Ethernet II frame per
// message. Little-endian, with the 32-bit chip's natural alignment.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tessarin::host::wifi {

inline constexpr uint8_t kControlChannel = 1;
inline constexpr uint8_t kDataChannel = 2;
inline constexpr size_t kRequestSize = 100;
inline constexpr size_t kResponseSize = 1016;
inline constexpr size_t kSsidMax = 32;
inline constexpr size_t kPassphraseMax = 63;

enum class RequestType : uint8_t { Init = 0, Scan = 1, Connect = 2, Disconnect = 3, GetBackendInfo = 4 };

enum class Security : uint8_t {
    Open = 0, Wpa = 1, Wpa2 = 2, Wep = 3, WpaWpa2Mixed = 4, Wpa3 = 5, Wpa3Transition = 6, Unsupported = 7,
};

using Mac = std::array<uint8_t, 6>;
using Request = std::array<uint8_t, kRequestSize>;

struct ScanResult {
    std::string ssid;
    uint8_t security = 0;  // a Security value as the device sent it
    int rssi_dbm = 0;      // negative
};

struct BackendInfo {
    Mac bssid{};
    int32_t rssi_dbm = 0;
    uint16_t channel = 0;
};

struct Response {
    uint8_t type = 0;
    uint8_t status = 0;  // 0 ok, 1 error, 5 scan not possible, 6 access point not found, 7 authentication failed
    std::vector<ScanResult> networks;  // Scan
    BackendInfo info;                  // GetBackendInfo
    Mac hw_address{};                  // Init
};

Request request(RequestType type);
// The SSID and pass phrase cut to their limits (32 and 63 characters).
Request connect_request(const std::string& ssid, const std::string& passphrase, Security security);

// Null for a message that is not one response.
std::optional<Response> decode(std::span<const uint8_t> message);

// "open", "wpa", "wpa2", "wep", "wpa-wpa2", "wpa3", "wpa3-transition", "unsupported".
std::optional<Security> parse_security(const std::string& name);
std::string security_name(uint8_t security);
// "ok", "error", "timeout", "already connected", "already disconnected", "scan not possible",
// "access point not found", "authentication failed".
std::string status_name(uint8_t status);
std::string mac_text(const Mac& mac);

}  // namespace tessarin::host::wifi
