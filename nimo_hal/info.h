// The device-information report: the firmware build, the network processor
// and the chip's security configuration as key/value properties.
#pragma once

#include <stdint.h>

#include "toolbox/property.h"

#ifdef __cplusplus
extern "C" {
#endif

// Emits every property through `out`, keys joined from their parts with `sep`
// ('.' selects dotted key shapes). Waits until the Wi-Fi service has brought
// the network processor up.
void nimo_hal_info_get(PropertyValueCallback out, char sep, void* context);
void nimo_hal_info_get_api_version(uint8_t* major, uint8_t* minor);

#ifdef __cplusplus
}
#endif
