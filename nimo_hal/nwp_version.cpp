/*
 * Formats the network processor's firmware version as text.
 */
#include "nimo_hal/nwp_version.h"

extern "C" void sl_rps_format_nwp_version(NimoString* string, const SlRpsNwpVersion* version) {
    // The ids are not zero-padded: chip 0x91 and ROM 0x7 give "917".
    nimo_string_printf(string, "%x%x.%u.%u.%u.%u.%u.%u", unsigned{version->chip_id}, unsigned{version->rom_id},
                       unsigned{version->major}, unsigned{version->minor}, unsigned{version->security},
                       unsigned{version->patch}, unsigned{version->customer_id}, unsigned{version->build});
}
