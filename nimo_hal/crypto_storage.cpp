// Key records: allocation, reading and iteration.
#include <stdlib.h>
#include <string.h>

#include "nimo/core/check.h"
#include "nimo/core/log.h"
#include "nimo_hal/crypto_storage_i.h"

using namespace nimo_hal_crypto_storage;

extern "C" {

NimoHalCryptoKey* nimo_hal_crypto_storage_alloc(NimoHalCryptoPartition partition) {
    // Called for its check alone: an unknown partition crashes here, before anything is allocated.
    partition_of(partition);
    auto* key = static_cast<NimoHalCryptoKey*>(calloc(1, sizeof(NimoHalCryptoKey)));
    key->header.magic_number = NIMO_HAL_CRYPTO_KEY_MAGIC;
    key->header.reserved = 0xFFFF;
    key->header.type = NimoHalCryptoKeyTypeNone;
    key->header.reserved1 = 0xFFFFFFFF;
    key->length = NIMO_HAL_CRYPTO_KEY_DATA_SIZE;
    key->data = static_cast<uint8_t*>(calloc(1, key->length));
    key->partition = partition;
    // This address makes get_next_key start at the beginning of the partition.
    key->address = NIMO_HAL_CRYPTO_KEY_ADDRESS_NONE;
    return key;
}

void nimo_hal_crypto_storage_free(NimoHalCryptoKey* key) {
    nimo_check(key != nullptr);
    // The data goes first, because clearing the struct also clears the pointer and length needed
    // to reach it.
    memset(key->data, 0, key->length);
    free(key->data);
    memset(key, 0, sizeof(*key));
    free(key);
}

NimoHalCryptoStatus nimo_hal_crypto_storage_read(NimoHalCryptoKey* key, NimoHalCryptoKeyType type, uint32_t id) {
    nimo_check(key != nullptr);
    ScanResult found = scan(key->partition, type, id);
    // Set before the outcome is judged, so after NotFound it is where the walk stopped and not the
    // address of a record.
    key->address = found.address;
    if(found.end == ScanEnd::Fail) return NimoHalCryptoStatusFail;
    if(found.end != ScanEnd::Found) return NimoHalCryptoStatusNotFound;
    if(!load(key, found.header, found.address)) return NimoHalCryptoStatusFail;
    // On a mismatch the key still holds the header and data that were loaded.
    if(record_crc(key) != key->header.crc32) {
        NIMO_LOG_E(kTag, "Error: Key CRC32 mismatch for read key\r\n");
        return NimoHalCryptoStatusErrorCrc;
    }
    return NimoHalCryptoStatusOk;
}

NimoHalCryptoStatus nimo_hal_crypto_storage_get_next_key(NimoHalCryptoKey* key) {
    nimo_check(key != nullptr && key->header.magic_number == NIMO_HAL_CRYPTO_KEY_MAGIC);
    const Partition bounds = partition_of(key->partition);
    // The position is the key's own address and size, so the caller must leave both alone between
    // calls. After a 32-byte record at 0x0000 the next header is at 28 + 32 = 0x3C.
    uint32_t address = key->address == NIMO_HAL_CRYPTO_KEY_ADDRESS_NONE
                           ? bounds.start
                           : key->address + kHeaderSize + key->header.size;
    // With no room for another header the walk ends in StorageFull instead of NotFound, so a loop
    // over the keys has to stop on either.
    if(address + kHeaderSize > bounds.end) return NimoHalCryptoStatusStorageFull;
    NimoHalCryptoKeyHeader header{};
    if(!read_flash(address, &header, kHeaderSize)) return NimoHalCryptoStatusFail;
    // The key is still unchanged here, so another call looks at the same address again.
    if(is_erased(header)) return NimoHalCryptoStatusNotFound;
    if(!is_record(header, address, bounds)) {
        NIMO_LOG_E(kTag, "Damaged key header at 0x%08lx", static_cast<unsigned long>(address));
        return NimoHalCryptoStatusFail;
    }
    return load(key, header, address) ? NimoHalCryptoStatusOk : NimoHalCryptoStatusFail;
}

}  // extern "C"
