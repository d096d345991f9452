// Serial control: hands each serial port to one user at a time, and moves
// the log output off its port while somebody else holds it. Requests are
// carried out one after the other by the thread "SerialControlDriver";
// every call waits until its request is done.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "nimo_hal/serial.h"

#ifdef __cplusplus
extern "C" {
#endif

// Once, from the hardware start-up.
void nimo_hal_serial_control_init(void);
// The port's handle, or null while somebody else holds it. Acquiring the log
// port silences the log until the port is released.
NimoHalSerialHandle* nimo_hal_serial_control_acquire(NimoHalSerialId id);
// De-initialises the port if its user has not, and gives it back.
void nimo_hal_serial_control_release(NimoHalSerialHandle* handle);
bool nimo_hal_serial_control_is_busy(NimoHalSerialId id);
// Routes the log to port `id` at `baud` (NimoHalSerialIdMax: nowhere);
// ignored until serial control exists.
void nimo_hal_serial_control_set_logging_config(NimoHalSerialId id, uint32_t baud);

#ifdef __cplusplus
}
#endif
