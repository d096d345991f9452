// CRC-32 of IEEE 802.3 (reflected, polynomial 0xEDB88320).
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Continues from `crc` (0 to start): chained calls give the CRC of the
// concatenated buffers.
uint32_t crc32_calc_buffer(uint32_t crc, const void* buffer, size_t size);

#ifdef __cplusplus
}
#endif
