// Bluetooth side of the vendor SDK: what the radio tells about itself. Calls
// block until the network processor answers (sl_status.h).
#pragma once

#include <stdint.h>

#include "sl_status.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RSI_DEV_ADDR_LEN 6

// The six address bytes as the radio keeps them, least significant first.
// Needs the network processor running.
sl_status_t rsi_bt_get_local_device_address(uint8_t* address);

#ifdef __cplusplus
}
#endif
