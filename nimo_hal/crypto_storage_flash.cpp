// Raw access to the whole store.
#include "nimo_hal/crypto_storage_i.h"
#include "sl_si91x_common_flash.h"

extern "C" {

// Takes no lock, unlike the two calls below. The vendor's call wants the size before the buffer.
uint32_t nimo_hal_crypto_storage_flash_read(uint32_t address, uint8_t* data, size_t size) {
    return sl_si91x_command_to_read_common_flash(address, size, data);
}

uint32_t nimo_hal_crypto_storage_flash_program(uint32_t address, const uint8_t* data, size_t size) {
    // Held until the flash command returns, which keeps raw programming from overlapping a record
    // write.
    nimo_hal_crypto_storage::StoreLock lock;
    return sl_si91x_command_to_write_common_flash(address, data, static_cast<uint32_t>(size),
                                                  SL_SI91X_COMMON_FLASH_PROGRAM);
}

uint32_t nimo_hal_crypto_storage_flash_erase(uint32_t address, size_t size) {
    nimo_hal_crypto_storage::StoreLock lock;
    // An erase is the write command with no data and the erase flag.
    return sl_si91x_command_to_write_common_flash(address, nullptr, static_cast<uint32_t>(size),
                                                  SL_SI91X_COMMON_FLASH_ERASE);
}

}  // extern "C"
