// Storing a key record: wrap, find the free slot, program, read back.
#include <stdlib.h>
#include <string.h>

#include "nimo/core/check.h"
#include "nimo/core/log.h"
#include "nimo_hal/crypto.h"
#include "nimo_hal/crypto_storage_i.h"
#include "sl_si91x_common_flash.h"

using namespace nimo_hal_crypto_storage;

namespace {

// The HMAC types must stay contiguous in the enum: this range test and the mode subtraction in
// wrap_data both depend on it.
bool is_hmac(NimoHalCryptoKeyType type) {
    return type >= NimoHalCryptoKeyTypeHmacSha1 && type <= NimoHalCryptoKeyTypeHmacSha512;
}

// Replaces the data by its wrapped form; the plain copy is zeroed.
void wrap_data(NimoHalCryptoKey* key) {
    auto* wrapped = static_cast<uint8_t*>(calloc(1, key->length));
    if(is_hmac(key->header.type)) {
        // The mode is the type's distance from the SHA-1 type, so NimoHalCryptoKeyTypeHmacSha1
        // gives mode 0. Both enums must list the hashes in the same order.
        auto mode = static_cast<NimoHalCryptoHmacShaMode>(key->header.type - NimoHalCryptoKeyTypeHmacSha1);
        uint16_t size = key->length;
        // size goes in as the room in the buffer and comes back as the wrapped length.
        nimo_hal_crypto_hmac_wrap_key(key->header.size, key->data, mode, wrapped, &size);
        nimo_check(size <= key->length);
        key->header.size = size;
    } else {
        // Rounds up to a multiple of 16, as this wrapping adds no padding: 20 becomes 35 & ~15 =
        // 32, while 32 stays 32. The bytes between the old and new size are wrapped as they stand
        // in key->data.
        uint16_t size = static_cast<uint16_t>((key->header.size + 15u) & ~15u);
        nimo_check(size <= key->length);
        key->header.size = size;
        nimo_hal_crypto_wrap_key(size, key->data, wrapped);
    }
    memcpy(key->data, wrapped, key->header.size);
    memset(wrapped, 0, key->length);
    free(wrapped);
}

// Erased flash reads as 0xFF. A failed read counts as not clean, so a slot is never taken on a
// guess.
bool is_clean(uint32_t address, uint32_t size) {
    uint8_t chunk[64];
    for(uint32_t done = 0; done < size; done += sizeof(chunk)) {
        // The last chunk may be short: 100 bytes are read as 64 and then 36.
        uint32_t part = size - done < sizeof(chunk) ? size - done : sizeof(chunk);
        if(!read_flash(address + done, chunk, part)) return false;
        for(uint32_t i = 0; i < part; i++) {
            if(chunk[i] != 0xFF) return false;
        }
    }
    return true;
}

// Turns the result of the scan into a status. The slot is written only when the result is Ok.
NimoHalCryptoStatus find_slot(const NimoHalCryptoKey* key, uint32_t* slot) {
    ScanResult found = scan(key->partition, key->header.type, key->header.id);
    const Partition bounds = partition_of(key->partition);
    switch(found.end) {
    case ScanEnd::Found:
        NIMO_LOG_E(kTag, "Key with type %d and id 0x%08lx already exists", static_cast<int>(key->header.type),
                   static_cast<unsigned long>(key->header.id));
        return NimoHalCryptoStatusDuplicate;
    case ScanEnd::Full:
        NIMO_LOG_E(kTag, "No free space for key storage");
        return NimoHalCryptoStatusStorageFull;
    case ScanEnd::Fail:
        return NimoHalCryptoStatusFail;
    case ScanEnd::Free:
        break;
    }
    uint32_t record_size = kHeaderSize + key->header.size;
    // A record that ends exactly at bounds.end still fits.
    if(found.address + record_size > bounds.end) {
        NIMO_LOG_E(kTag, "Key exceeds storage limits");
        return NimoHalCryptoStatusStorageFull;
    }
    // Programming cannot turn 0 bits back into 1, so the whole span of the record must be erased,
    // not just its start.
    if(!is_clean(found.address, record_size)) {
        NIMO_LOG_E(kTag, "Failed to find a clean place for key storage: %d", NimoHalCryptoStatusFail);
        return NimoHalCryptoStatusFail;
    }
    *slot = found.address;
    return NimoHalCryptoStatusOk;
}

bool program(uint32_t address, const void* data, uint32_t size) {
    sl_status_t status = sl_si91x_command_to_write_common_flash(address, static_cast<const uint8_t*>(data), size,
                                                                SL_SI91X_COMMON_FLASH_PROGRAM);
    if(status != SL_STATUS_OK) {
        NIMO_LOG_E(kTag, "Failed to write to NWP flash: 0x%08lx\r\n", static_cast<unsigned long>(status));
        return false;
    }
    return true;
}

// Reads the record into a second key object and compares it with the one in memory; the object is
// freed whatever the outcome.
bool reads_back(const NimoHalCryptoKey* key, uint32_t slot) {
    NimoHalCryptoKey* stored = nimo_hal_crypto_storage_alloc(key->partition);
    NimoHalCryptoKeyHeader header{};
    // The order matters: load gets the header only once it is known to equal the one just
    // programmed.
    bool same = read_flash(slot, &header, kHeaderSize) && memcmp(&header, &key->header, kHeaderSize) == 0 &&
                load(stored, header, slot) && memcmp(stored->data, key->data, key->header.size) == 0;
    nimo_hal_crypto_storage_free(stored);
    return same;
}

}  // namespace

// Works on the caller's key in place: after wrapping, it holds the wrapped data and size even if a
// later step fails.
extern "C" NimoHalCryptoStatus nimo_hal_crypto_storage_write(NimoHalCryptoKey* key) {
    nimo_check(key != nullptr && key->header.size <= key->length);
    nimo_check(key->header.magic_number == NIMO_HAL_CRYPTO_KEY_MAGIC);
    // Wrapping may lengthen the data, so it comes before the free slot is measured.
    if(key->header.flags != NimoHalCryptoKeyFlagNone && (key->header.flags & NimoHalCryptoKeyFlagWrap) != 0) {
        wrap_data(key);
    }
    // Held from the search to the read-back, so that two writers cannot choose the same slot.
    StoreLock lock;
    uint32_t slot = 0;
    NimoHalCryptoStatus status = find_slot(key, &slot);
    if(status != NimoHalCryptoStatusOk) return status;
    // Zeroed first so that an old checksum cannot enter the new one.
    key->header.crc32 = 0;
    memset(key->data + key->header.size, 0, key->length - key->header.size);
    key->header.crc32 = record_crc(key);
    // A header that fails to program stops the write before the data.
    if(!program(slot, &key->header, kHeaderSize) || !program(slot + kHeaderSize, key->data, key->header.size)) {
        return NimoHalCryptoStatusFail;
    }
    if(!reads_back(key, slot)) {
        NIMO_LOG_E(kTag, "Failed to write key\r\n");
        return NimoHalCryptoStatusFailWrite;
    }
    // Set only after the read-back matched, so a failed write leaves the address as it was.
    key->address = slot;
    return NimoHalCryptoStatusOk;
}
