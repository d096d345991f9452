// "test": a data object written, read back and deleted, then a counter
// written and incremented twice. The counter is left in the store.
#include <stdio.h>
#include <string.h>

#include "applications/system/nvm_test/nvm_test_i.h"
#include "nimo/core/check.h"

namespace {

// Written and compared with sizeof, so the terminating zero is part of the object: 12 bytes for 11
// letters.
constexpr char kText[] = "Hello World";
constexpr uint32_t kCounterStart = 5;

void data_round_trip(Nvm* nvm) {
    // An unsigned copy, so that the key matches the %X conversions below.
    const unsigned key = kNvmTestDataKey;
    if(!nvm_write(nvm, key, kText, sizeof(kText))) {
        printf("Failed to write data to key 0x%X\r\n", key);
        return;
    }
    char read[sizeof(kText)];
    if(!nvm_read(nvm, key, read, sizeof(read))) {
        printf("Failed to read data from key 0x%X\r\n", key);
    } else if(memcmp(read, kText, sizeof(kText)) != 0) {
        printf("Data mismatch at key 0x%X", key);
    } else {
        printf("Write/read key 0x%X OK\r\n", key);
    }
}

// Expects the object `data_round_trip` wrote. After a successful delete the read has to fail, so
// here a failing read is the good outcome.
void delete_and_read(Nvm* nvm) {
    const unsigned key = kNvmTestDataKey;
    char read[sizeof(kText)];
    if(!nvm_delete(nvm, key)) {
        printf("Failed to delete key 0x%X\r\n", key);
    } else if(nvm_read(nvm, key, read, sizeof(read))) {
        printf("Data read from key 1 after delete\r");
    } else {
        printf("Delete key 0x%X OK\r\n", key);
    }
}

// Reads the counter back; false, with the failure printed, unless it holds `expected`.
bool counter_holds(Nvm* nvm, uint32_t expected) {
    const unsigned key = kNvmTestCounterKey;
    uint32_t value = 0;
    if(!nvm_read_counter(nvm, key, &value)) {
        printf("Failed to read counter 0x%X\r\n", key);
        return false;
    }
    if(value != expected) {
        printf("Counter 0x%X: %lu != %lu\r\n", key, static_cast<unsigned long>(value),
               static_cast<unsigned long>(expected));
        return false;
    }
    return true;
}

// Writes the start value first, so the counter left by an earlier run does not affect the result.
// Stops at the first failure, since later values build on earlier ones.
void counter_test(Nvm* nvm) {
    const unsigned key = kNvmTestCounterKey;
    if(!nvm_write_counter(nvm, key, kCounterStart)) {
        printf("Failed to write counter 0x%X\r\n", key);
        return;
    }
    if(!counter_holds(nvm, kCounterStart)) return;
    // Expects 6 and then 7, reading the counter back after each increment, so a step that is lost
    // or counted twice shows at once. A full run leaves 7 in the store.
    for(uint32_t expected = kCounterStart + 1; expected <= kCounterStart + 2; expected++) {
        if(!nvm_increment_counter(nvm, key, nullptr)) {
            printf("Failed to increment counter 0x%X\r\n", key);
            return;
        }
        if(!counter_holds(nvm, expected)) return;
    }
    printf("Counter 0x%X OK\r\n", key);
}

}  // namespace

// Each part prints its own verdict and returns nothing, so a failure in one does not keep the next
// from running. The deletion must follow the round trip, whose object it removes.
void nvm_test_self_test(PipeSide*, NimoString*, void* context) {
    nimo_check(context);
    Nvm* nvm = static_cast<NvmTestApp*>(context)->nvm;
    data_round_trip(nvm);
    delete_and_read(nvm);
    counter_test(nvm);
}
