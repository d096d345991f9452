// The store as a whole: wipe, dump and list.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "applications/system/crypto/crypto_command_i.h"

namespace crypto_command_detail {

namespace {

// Walks the network processor's key store as raw flash or as a sequence of keys, and prints a
// result for the shell. The dump first goes through the keys of both partitions to note the
// address ranges to mask, then reads the flash block by block and checks each byte against those
// ranges. Wiping and listing work on the one partition named in the arguments and return early
// when it cannot be read.
constexpr uint32_t kDumpBlock = 1024;
constexpr uint32_t kRowBytes = 32;
// Capacity of the range array, shared by both partitions: 20480 / 28 gives 731 entries. The
// allocation in the dump and the loop bound in the key walk both use it, so they have to change
// together.
constexpr size_t kMaxHidden = NIMO_HAL_CRYPTO_STORE_SIZE / 28;

struct Range {
    uint32_t start;
    uint32_t end;
};

// Where the store holds unwrapped secrets, which the dump does not show.
size_t hidden_ranges(Range* ranges) {
    size_t count = 0;
    for(auto partition : {NimoHalCryptoPartitionMain, NimoHalCryptoPartitionUser}) {
        NimoHalCryptoKey* key = nimo_hal_crypto_storage_alloc(partition);
        // The count runs on from the main partition into the user one, and the bound is tested
        // before the next key is fetched, so the array cannot overflow.
        while(count < kMaxHidden && nimo_hal_crypto_storage_get_next_key(key) == NimoHalCryptoStatusOk) {
            if(!may_show(key->header)) {
                // The range starts after the header, so a masked key still shows its header in the
                // dump. A 32-byte key hides the 32 bytes that follow its header.
                ranges[count++] = {key->address + static_cast<uint32_t>(sizeof(NimoHalCryptoKeyHeader)),
                                   key->address + static_cast<uint32_t>(sizeof(NimoHalCryptoKeyHeader)) +
                                       key->header.size};
            }
        }
        nimo_hal_crypto_storage_free(key);
    }
    return count;
}

// Ranges are half-open: the start is hidden and the end is not, so a key of size zero hides
// nothing.
bool is_hidden(const Range* ranges, size_t count, uint32_t address) {
    for(size_t i = 0; i < count; i++) {
        if(address >= ranges[i].start && address < ranges[i].end) return true;
    }
    return false;
}

}  // namespace

void wipe(NimoString* args) {
    NimoHalCryptoPartition partition{};
    if(!read_partition(args, &partition)) return;
    bool main = partition == NimoHalCryptoPartitionMain;
    // The main partition is 0x4000 bytes from address 0 and the user partition the 0x1000 bytes
    // right after it, together the 0x5000 bytes of the store.
    uint32_t status = nimo_hal_crypto_storage_flash_erase(main ? 0x0000 : 0x4000, main ? 0x4000 : 0x1000);
    const char* name = main ? "partition_main" : "partition_user";
    if(status != 0) {
        printf("Error: Failed to wipe NWP flash %s: 0x%08lx\r\n", name, static_cast<unsigned long>(status));
        print_result(false);
        return;
    }
    printf("Wipe NWP flash %s\r\n", name);
    print_result(true);
}

void dump() {
    auto* ranges = static_cast<Range*>(calloc(kMaxHidden, sizeof(Range)));
    size_t hidden = hidden_ranges(ranges);
    auto* block = static_cast<uint8_t*>(calloc(1, kDumpBlock));
    bool done = true;
    for(uint32_t address = 0; address < NIMO_HAL_CRYPTO_STORE_SIZE && done; address += kDumpBlock) {
        uint32_t status = nimo_hal_crypto_storage_flash_read(address, block, kDumpBlock);
        if(status != 0) {
            printf("Error: Failed to read from NWP flash:: 0x%08lx\r\n", static_cast<unsigned long>(status));
            done = false;
            break;
        }
        printf("Read data from NWP flash address:: 0x%08lx\r\n", static_cast<unsigned long>(address));
        for(uint32_t i = 0; i < kDumpBlock; i++) {
            if(i % kRowBytes == 0) printf("%08lx: ", static_cast<unsigned long>(address + i));
            // Ranges hold store addresses, so the block offset is added back before the lookup.
            // The dashes are as wide as two hex digits, which keeps the columns aligned.
            if(is_hidden(ranges, hidden, address + i)) {
                printf("-- ");
            } else {
                printf("%02x ", block[i]);
            }
            if(i % kRowBytes == kRowBytes - 1) puts("\r");
        }
    }
    free(block);
    free(ranges);
    print_result(done);
}

void list(NimoString* args) {
    NimoHalCryptoPartition partition{};
    if(!read_partition(args, &partition)) return;
    puts("\t<part>\t<type>\t<id>\r");
    NimoHalCryptoKey* key = nimo_hal_crypto_storage_alloc(partition);
    NimoHalCryptoStatus status = NimoHalCryptoStatusOk;
    while((status = nimo_hal_crypto_storage_get_next_key(key)) == NimoHalCryptoStatusOk) {
        printf("key:\t%d\t%d\t0x%08lX\r\n", static_cast<int>(partition), static_cast<int>(key->header.type),
               static_cast<unsigned long>(key->header.id));
    }
    // The walk ends on the first status that is not Ok. These two count as a normal end of the
    // list; another status is reported as a read error.
    if(status == NimoHalCryptoStatusNotFound || status == NimoHalCryptoStatusStorageFull) {
        print_result(true);
    } else {
        print_status(partition, key, "read", status);
        print_result(false);
    }
    nimo_hal_crypto_storage_free(key);
}

}  // namespace crypto_command_detail
