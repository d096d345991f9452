// What the key store's files share: partitions, the lock, the scan.
#pragma once

#include "nimo/core/mutex.h"
#include "nimo_hal/crypto_storage.h"

namespace nimo_hal_crypto_storage {

inline constexpr char kTag[] = "NimoHalCryptoStorage";
inline constexpr uint32_t kHeaderSize = sizeof(NimoHalCryptoKeyHeader);
static_assert(kHeaderSize == 28);

struct Partition {
    uint32_t start;
    uint32_t end;  // the first address beyond it
};
// An unknown partition is fatal.
Partition partition_of(NimoHalCryptoPartition partition);

void lock_init();
// Holds the store for one writer (recursive: a writer may write again).
class StoreLock {
public:
    StoreLock();
    ~StoreLock();
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;
};

enum class ScanEnd {
    Found,  // the record asked for, at `address`
    Free,   // the free space starts at `address`
    Full,   // the records run to the partition's end
    Fail,   // the flash failed, or a header is damaged (an interrupted write)
};

struct ScanResult {
    ScanEnd end;
    uint32_t address;
    NimoHalCryptoKeyHeader header;
};

// Walks the records of `partition` for (type, id); NimoHalCryptoKeyTypeNone
// finds nothing and walks to the free space.
ScanResult scan(NimoHalCryptoPartition partition, NimoHalCryptoKeyType type, uint32_t id);

bool read_flash(uint32_t address, void* data, size_t size);
// A header that starts a record: the magic, a size the buffer holds and an
// end within the partition. Anything else but an erased header is damage.
bool is_record(const NimoHalCryptoKeyHeader& header, uint32_t address, const Partition& partition);
bool is_erased(const NimoHalCryptoKeyHeader& header);
// Loads the record at `address`, whose header is `header`, into `key`.
bool load(NimoHalCryptoKey* key, const NimoHalCryptoKeyHeader& header, uint32_t address);

uint32_t record_crc(const NimoHalCryptoKey* key);

}  // namespace nimo_hal_crypto_storage
