/*
 * Passes on the record from version_get unchanged, under a C name.
 */
#include "nimo_hal/version.h"

extern "C" const Version* nimo_hal_version_get_firmware_version(void) {
    return version_get();
}
