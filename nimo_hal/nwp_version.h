// The network processor's firmware version and its text form.
#pragma once

#include <stdint.h>

#include "nimo/core/string.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint8_t major;
    uint8_t minor;
    uint8_t patch;
    uint8_t build;
    uint8_t security;
    uint8_t rom_id;
    uint8_t chip_id;
    uint8_t customer_id;
} SlRpsNwpVersion;

// `string` becomes chip and ROM id in hexadecimal, then major, minor,
// security, patch, customer id and build in decimal, dot-separated.
void sl_rps_format_nwp_version(NimoString* string, const SlRpsNwpVersion* version);

#ifdef __cplusplus
}
#endif
