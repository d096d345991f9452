// Driver of the chip's internal flash, where the application core keeps its
// non-volatile data (the object store of sdk/nvm3). NOR flash: it is erased
// a 4096-byte page at a time, every byte then reading 0xFF, and programmed a
// 32-bit word at a time, which can only clear bits.
//
// Contract:
// - Addresses are absolute chip addresses inside the data region the board
//   gives the store; erase takes a page-aligned address, program a
//   word-aligned one, read any. Anything else is SL_STATUS_INVALID_PARAMETER,
//   and nothing changes.
// - Program writes `count` words in address order, one after the other. A
//   word whose new value would set a bit that is 0 ends the call with
//   SL_STATUS_FLASH_PROGRAM_FAILED: as on NOR flash, that word keeps only the
//   bits both values have (old AND new) and the words after it are not
//   written. Reprogramming a word with a value that only clears bits is fine.
// - Erase and program block the calling thread for the time the flash takes
//   (about 30 ms a page, 20 µs a word); other threads run meanwhile. Reads
//   take the time of the bus transfer.
// - A loss of power stops the flash between two words: every word before is
//   programmed, none after. An erase is the one operation that may be left
//   half done, and then the page holds anything.
// - Calls are not serialised by the driver: the store above makes one at a time.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "sl_status.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SL_INTERNAL_FLASH_PAGE_SIZE 4096u
#define SL_INTERNAL_FLASH_WORD_SIZE 4u

sl_status_t sl_internal_flash_erase_page(uint32_t address);
sl_status_t sl_internal_flash_program(uint32_t address, const uint32_t* words, size_t count);
sl_status_t sl_internal_flash_read(uint32_t address, void* buffer, size_t length);

#ifdef __cplusplus
}
#endif
