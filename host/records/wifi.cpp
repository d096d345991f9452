/*
 * Builds the fixed-size WiFi requests and decodes the device's responses, with names for the codes
 * they carry. A request starts zeroed with its type in byte 0, and a connect request adds the
 * credentials at fixed offsets. A response starts with type and status, and the type decides how
 * the bytes from kUnionOffset are read. The name tables are indexed by the wire values, so their
 * order is part of the format.
 */
#include "wifi.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace tessarin::host::wifi {

namespace {

constexpr size_t kSsidField = 34;
constexpr size_t kPassphraseField = 64;
constexpr size_t kCredentialsOffset = 1;
// 1 + 34 + 64 puts the security byte at offset 99.
constexpr size_t kSecurityOffset = kCredentialsOffset + kSsidField + kPassphraseField;
constexpr size_t kUnionOffset = 4;
constexpr size_t kScanEntrySize = 36;
constexpr size_t kScanEntries = 28;
// The count follows the full array of entries, however few are used: 4 + 28 * 36 = 1012.
constexpr size_t kScanCountOffset = kUnionOffset + kScanEntries * kScanEntrySize;

// parse_security casts the position in this table to Security, so the order must match that enum.
constexpr const char* kSecurityNames[] = {"open", "wpa", "wpa2", "wep", "wpa-wpa2", "wpa3", "wpa3-transition",
                                          "unsupported"};
constexpr const char* kStatusNames[] = {"ok", "error", "timeout", "already connected", "already disconnected",
                                        "scan not possible", "access point not found", "authentication failed"};

// Text beyond the limit is cut. No terminator is written: the bytes after the text keep the zeros
// of the fresh request.
void put_text(Request& request, size_t offset, const std::string& text, size_t limit) {
    std::memcpy(request.data() + offset, text.data(), std::min(text.size(), limit));
}

std::string text_at(std::span<const uint8_t> bytes, size_t offset, size_t size) {
    const auto* start = reinterpret_cast<const char*>(bytes.data() + offset);
    // Stops at the first zero or at the end of the field, so a name that fills its field needs no
    // terminator.
    return std::string(start, strnlen(start, size));
}

uint32_t u32_at(std::span<const uint8_t> bytes, size_t offset) {
    uint32_t value = 0;
    for(size_t i = 0; i < 4; i++) value |= static_cast<uint32_t>(bytes[offset + i]) << (8 * i);
    return value;
}

std::vector<ScanResult> scan_results(std::span<const uint8_t> message) {
    std::vector<ScanResult> networks;
    // The count comes from the message, so it is capped at the entries the array holds; a larger
    // one would read past them.
    const size_t count = std::min<size_t>(message[kScanCountOffset], kScanEntries);
    for(size_t i = 0; i < count; i++) {
        const size_t at = kUnionOffset + i * kScanEntrySize;
        // The byte after the name is passed on as it is, and the last one holds a magnitude that
        // is negated: 60 becomes -60.
        networks.push_back({text_at(message, at, kSsidField), message[at + kSsidField],
                            -static_cast<int>(message[at + kSsidField + 1])});
    }
    return networks;
}

}  // namespace

Request request(RequestType type) {
    Request request{};
    request[0] = static_cast<uint8_t>(type);
    return request;
}

Request connect_request(const std::string& ssid, const std::string& passphrase, Security security) {
    // The local variable hides the function of the same name, hence the qualified call.
    Request request = wifi::request(RequestType::Connect);
    put_text(request, kCredentialsOffset, ssid, kSsidMax);
    put_text(request, kCredentialsOffset + kSsidField, passphrase, kPassphraseMax);
    request[kSecurityOffset] = static_cast<uint8_t>(security);
    return request;
}

// The device fills only the member of the request's type, and only on success.
std::optional<Response> decode(std::span<const uint8_t> message) {
    if(message.size() != kResponseSize) return std::nullopt;
    Response response;
    response.type = message[0];
    response.status = message[1];
    // A failed request still gives a response, not null: its type and status are set and the other
    // members are left alone. Callers check the status before using them.
    if(response.status != 0) return response;
    switch(static_cast<RequestType>(response.type)) {
    case RequestType::Init:
        std::copy_n(message.begin() + kUnionOffset, response.hw_address.size(), response.hw_address.begin());
        break;
    case RequestType::Scan:
        response.networks = scan_results(message);
        break;
    case RequestType::GetBackendInfo:
        std::copy_n(message.begin() + kUnionOffset, response.info.bssid.size(), response.info.bssid.begin());
        // The value is signed: bytes C4 FF FF FF read as 0xFFFFFFC4, which is -60.
        response.info.rssi_dbm = static_cast<int32_t>(u32_at(message, kUnionOffset + 8));
        response.info.channel = static_cast<uint16_t>(message[kUnionOffset + 12] | message[kUnionOffset + 13] << 8);
        break;
    default:
        // Other types, unknown ones included, return just their type and status.
        break;
    }
    return response;
}

// The match is exact and case-sensitive.
std::optional<Security> parse_security(const std::string& name) {
    for(size_t i = 0; i < std::size(kSecurityNames); i++) {
        if(name == kSecurityNames[i]) return static_cast<Security>(i);
    }
    return std::nullopt;
}

std::string security_name(uint8_t security) {
    return security < std::size(kSecurityNames) ? kSecurityNames[security] : "security " + std::to_string(security);
}

std::string status_name(uint8_t status) {
    return status < std::size(kStatusNames) ? kStatusNames[status] : "status " + std::to_string(status);
}

std::string mac_text(const Mac& mac) {
    // Six pairs of digits, five colons and the terminating zero make 18.
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return text;
}

}  // namespace tessarin::host::wifi
