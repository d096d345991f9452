// The records of the control channel, as the host sends and receives them:
// little-endian, with the natural alignment of the 32-bit chip.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Defines fixed-layout messages that the host and this chip exchange as raw bytes. A request is a
// type byte followed by the connect credentials, so it takes the same 100 bytes whatever its type,
// and the receiver drops any other length. A response carries type, status and a union of scan
// results, backend info or hardware address, and is sent whole even when little of it is used. The
// one-byte enums and the assertions at the end hold the layout still: a field that moves stops the
// build.
typedef enum : uint8_t {
    WifiRequestTypeInit = 0,
    WifiRequestTypeScan = 1,
    WifiRequestTypeConnect = 2,
    WifiRequestTypeDisconnect = 3,
    WifiRequestTypeGetBackendInfo = 4,
    // Sizes the handler array and is the first value refused. Since handle_request indexes that
    // array by type, a new type needs its handler at the same position.
    WifiRequestTypeMax = 5,
} WifiRequestType;

typedef enum : uint8_t {
    WifiStatusOk = 0,
    WifiStatusError = 1,
    WifiStatusTimeout = 2,
    WifiStatusAlreadyConnected = 3,
    WifiStatusAlreadyDisconnected = 4,
    WifiStatusScanNotPossible = 5,
    WifiStatusAccessPointNotFound = 6,
    WifiStatusAuthenticationFailed = 7,
    WifiStatusMax = 8,
} WifiStatus;

typedef enum : uint8_t {
    WifiSecurityModeOpen = 0,
    WifiSecurityModeWpa = 1,
    WifiSecurityModeWpa2 = 2,
    WifiSecurityModeWep = 3,
    WifiSecurityModeWpaWpa2Mixed = 4,
    WifiSecurityModeWpa3 = 5,
    WifiSecurityModeWpa3Transition = 6,
    WifiSecurityModeUnsupported = 7,
    WifiSecurityModeMax = 8,
} WifiSecurityMode;

// Holds 32 characters, the NUL and one spare byte.
constexpr size_t kWifiSsidSize = 34;
constexpr size_t kWifiSsidMaxLength = 32;
constexpr size_t kWifiPassphraseSize = 64;
constexpr size_t kWifiScanResultsMax = 28;
constexpr size_t kWifiMacSize = 6;

typedef struct {
    char ssid[kWifiSsidSize];  // NUL-terminated; only the first 32 characters are used
    char passphrase[kWifiPassphraseSize];
    WifiSecurityMode security_mode;
} WifiCredentials;

typedef struct {
    WifiCredentials credentials;
} WifiConnectRequest;

typedef struct {
    WifiRequestType type;
    union {
        WifiConnectRequest connect_request;
    };
} WifiRequest;

typedef struct {
    char ssid[kWifiSsidSize];
    WifiSecurityMode security_mode;
    uint8_t rssi;  // the magnitude of the level in dBm
} WifiScanResult;

typedef struct {
    WifiScanResult data[kWifiScanResultsMax];
    uint8_t count;
} WifiScanResults;

typedef struct {
    uint8_t bssid[kWifiMacSize];
    int32_t rssi;
    uint16_t channel;
} WifiBackendInfo;

// The int32_t in backend_info aligns the union to 4, leaving two padding bytes after status. The
// scan results end at 4 + 1009 = 1013, which that alignment rounds up to 1016.
typedef struct {
    WifiRequestType type;
    WifiStatus status;
    union {
        WifiScanResults scan_results;
        WifiBackendInfo backend_info;
        uint8_t hw_address[kWifiMacSize];
    };
} WifiResponse;

static_assert(sizeof(WifiCredentials) == 99 && offsetof(WifiCredentials, passphrase) == 34 &&
              offsetof(WifiCredentials, security_mode) == 98);
static_assert(sizeof(WifiConnectRequest) == 99);
static_assert(sizeof(WifiRequest) == 100 && offsetof(WifiRequest, connect_request) == 1);
static_assert(sizeof(WifiScanResult) == 36 && offsetof(WifiScanResult, security_mode) == 34 &&
              offsetof(WifiScanResult, rssi) == 35);
static_assert(sizeof(WifiScanResults) == 1009 && offsetof(WifiScanResults, count) == 1008);
static_assert(sizeof(WifiBackendInfo) == 16 && offsetof(WifiBackendInfo, rssi) == 8 &&
              offsetof(WifiBackendInfo, channel) == 12);
static_assert(sizeof(WifiResponse) == 1016 && offsetof(WifiResponse, status) == 1 &&
              offsetof(WifiResponse, scan_results) == 4 && offsetof(WifiResponse, backend_info) == 4 &&
              offsetof(WifiResponse, hw_address) == 4);
