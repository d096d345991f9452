// The build's version record, as the hardware layer hands it out.
#pragma once

#include "version/version.h"

#ifdef __cplusplus
extern "C" {
#endif

const Version* nimo_hal_version_get_firmware_version(void);

#ifdef __cplusplus
}
#endif
