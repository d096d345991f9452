// What the device-information report asks of the network processor.
#pragma once

#include "nimo/core/string.h"

// Each text reads "unknown" until the network processor has told it.
struct NimoHalInfoNwp {
    NimoString* firmware_version;
    NimoString* mac_ble;
    NimoString* mac_wifi;
};

NimoHalInfoNwp nimo_hal_info_nwp_alloc();
void nimo_hal_info_nwp_free(NimoHalInfoNwp* nwp);
// Asks once the network processor runs; a failing query leaves its text alone.
void nimo_hal_info_nwp_fill(NimoHalInfoNwp* nwp);
