// The boot record in the chip's flash, at the address where the firmware reads it.
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "nimo_hal/chip/mbr.h"
#include "np.h"

namespace sim::np {

namespace {

constexpr size_t kMappedBytes = 4096;
constexpr uint8_t kVariant = 0x02;

// A development device: no secure boot, no signature or roll-back checks, no
// encryption, debug access open.
void fill_unsecured(uint8_t* record) {
    std::memset(record, 0, MBR_SIZE);
    record[MBR_MBR_VARIANT.offset] = kVariant;
}

uint8_t* record() {
    static uint8_t* mapped = [] {
        void* wanted = reinterpret_cast<void*>(MBR_ADDRESS);
        void* got = mmap(wanted, kMappedBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE,
                         -1, 0);
        if(got != wanted) {
            std::fprintf(stderr, "simulated flash: cannot map the boot record at 0x%08lx\n",
                         static_cast<unsigned long>(MBR_ADDRESS));
            std::abort();
        }
        auto* bytes = static_cast<uint8_t*>(got);
        fill_unsecured(bytes);
        // Flash: the firmware reads it, and only the simulator writes it.
        mprotect(got, kMappedBytes, PROT_READ);
        return bytes;
    }();
    return mapped;
}

// Before the host heap can grow over the address.
__attribute__((constructor)) void map_early() {
    record();
}

}  // namespace

std::span<const uint8_t> boot_record() {
    return {record(), MBR_SIZE};
}

void write_boot_record(uint32_t offset, std::span<const uint8_t> bytes) {
    if(offset + bytes.size() > MBR_SIZE) {
        std::fprintf(stderr, "simulated flash: write past the boot record\n");
        std::abort();
    }
    mprotect(record(), kMappedBytes, PROT_READ | PROT_WRITE);
    std::memcpy(record() + offset, bytes.data(), bytes.size());
    mprotect(record(), kMappedBytes, PROT_READ);
}

}  // namespace sim::np
