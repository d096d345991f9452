// The Wi-Fi service: the station interface lent to the host over the link
// (control and data channels) and the local IPv6 interface "WL". Local
// subscribers learn of the station's state through the record "wifi".
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Its data is a NimoPubSub; each message points to the one-byte WifiBackendState.
#define WIFI_RECORD "wifi"

typedef enum : uint8_t {
    WifiBackendStateDisconnected = 0,
    WifiBackendStateConnected = 1,
    WifiBackendStateMax = 2,
} WifiBackendState;

int32_t wifi_srv(void* arg);

#ifdef __cplusplus
}
#endif
