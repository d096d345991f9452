// The network processor's common flash: the 20 KiB region the application
// keeps its key store in, as NOR flash: erased bytes read 0xFF, programming
// can only clear bits (a byte programmed over others reads their AND), and
// an erase sets whole 4 KiB sectors back to 0xFF. Its contents survive
// resets and power cycles. Calls block until the processor answers
// (sl_status.h) and need it running (SL_STATUS_NOT_INITIALIZED otherwise); a
// range outside the region answers SL_STATUS_INVALID_PARAMETER and touches
// nothing.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "sl_status.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SL_SI91X_COMMON_FLASH_SIZE 0x5000u
#define SL_SI91X_COMMON_FLASH_SECTOR_SIZE 0x1000u

// Write modes of sl_si91x_command_to_write_common_flash.
#define SL_SI91X_COMMON_FLASH_PROGRAM 0u
#define SL_SI91X_COMMON_FLASH_ERASE 1u

// Reads `length` bytes from `address` (an offset into the region).
sl_status_t sl_si91x_command_to_read_common_flash(uint32_t address, size_t length, uint8_t* output_buffer);

// Mode 0 programs the `length` bytes of `data` at `address`; mode 1 erases
// the `length` bytes from `address`, whole sectors (address and length
// multiples of the sector size), and takes no data.
sl_status_t sl_si91x_command_to_write_common_flash(uint32_t address, const uint8_t* data, uint32_t length,
                                                   uint8_t mode);

#ifdef __cplusplus
}
#endif
