// The walk over a partition's records, shared by reads and writes.
#include <string.h>

#include "nimo/core/check.h"
#include "nimo/core/log.h"
#include "nimo_hal/crypto_storage_i.h"
#include "sl_si91x_common_flash.h"
#include "toolbox/crc32.h"

namespace nimo_hal_crypto_storage {

// The ends are exclusive: 16 KiB for Main and 4 KiB for User, which together make up the 0x5000
// bytes of the store.
Partition partition_of(NimoHalCryptoPartition partition) {
    if(partition == NimoHalCryptoPartitionMain) return {0x0000, 0x4000};
    if(partition == NimoHalCryptoPartitionUser) return {0x4000, 0x5000};
    NIMO_LOG_E(kTag, "Unsupported partition for key storage: %d", partition);
    nimo_crash("Unsupported partition for key storage");
}

bool read_flash(uint32_t address, void* data, size_t size) {
    sl_status_t status = sl_si91x_command_to_read_common_flash(address, size, static_cast<uint8_t*>(data));
    if(status != SL_STATUS_OK) {
        NIMO_LOG_E(kTag, "Failed to read from NWP flash: 0x%08lx\r\n", static_cast<unsigned long>(status));
        return false;
    }
    return true;
}

// Judged by the magic alone; the rest of the header is not looked at.
bool is_erased(const NimoHalCryptoKeyHeader& header) {
    return header.magic_number == NIMO_HAL_CRYPTO_KEY_ERASED;
}

// A record may end exactly at the partition's end: at 0x3FC0 in Main, 28 + 36 bytes reach 0x4000
// and pass, while one data byte more does not.
bool is_record(const NimoHalCryptoKeyHeader& header, uint32_t address, const Partition& partition) {
    return header.magic_number == NIMO_HAL_CRYPTO_KEY_MAGIC && header.size <= NIMO_HAL_CRYPTO_KEY_DATA_SIZE &&
           address + kHeaderSize + header.size <= partition.end;
}

ScanResult scan(NimoHalCryptoPartition partition, NimoHalCryptoKeyType type, uint32_t id) {
    const Partition bounds = partition_of(partition);
    // Full is the starting answer, so a walk that runs out of room for a header needs no further
    // step.
    ScanResult result{ScanEnd::Full, bounds.start, {}};
    while(result.address + kHeaderSize <= bounds.end) {
        if(!read_flash(result.address, &result.header, kHeaderSize)) {
            result.end = ScanEnd::Fail;
            return result;
        }
        if(is_erased(result.header)) {
            result.end = ScanEnd::Free;
            return result;
        }
        // Without a valid size the next header cannot be located, so the walk stops here and does
        // not reach records further on.
        if(!is_record(result.header, result.address, bounds)) {
            NIMO_LOG_E(kTag, "Damaged key header at 0x%08lx", static_cast<unsigned long>(result.address));
            result.end = ScanEnd::Fail;
            return result;
        }
        if(result.header.type == type && result.header.id == id) {
            result.end = ScanEnd::Found;
            return result;
        }
        result.address += kHeaderSize + result.header.size;
    }
    return result;
}

// The header must have passed is_record, which keeps its size within the data buffer.
bool load(NimoHalCryptoKey* key, const NimoHalCryptoKeyHeader& header, uint32_t address) {
    key->header = header;
    // Clears what a longer earlier record left behind; record_crc covers the whole buffer and
    // would otherwise not match.
    memset(key->data, 0, key->length);
    if(header.size != 0 && !read_flash(address + kHeaderSize, key->data, header.size)) return false;
    // Set only once the data is read, so a failed read leaves the previous address.
    key->address = address;
    return true;
}

// The first result seeds the second call, giving one CRC over both parts. All 996 data bytes count
// whatever the record's size, so the bytes after the data must be zero.
uint32_t record_crc(const NimoHalCryptoKey* key) {
    NimoHalCryptoKeyHeader header = key->header;
    header.crc32 = 0;
    uint32_t crc = crc32_calc_buffer(0, &header, offsetof(NimoHalCryptoKeyHeader, crc32));
    return crc32_calc_buffer(crc, key->data, NIMO_HAL_CRYPTO_KEY_DATA_SIZE);
}

}  // namespace nimo_hal_crypto_storage
