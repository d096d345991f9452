// read, write, del and erase: one object, or the whole store, by hand.
#include <stdio.h>

#include "applications/system/nvm_test/nvm_test_i.h"
#include "cli/cli_args.h"
#include "nimo/core/check.h"

namespace {

// Sizes the stack buffer of "read"; longer objects are shown only up to here.
constexpr size_t kShownBytes = 100;
constexpr size_t kWrittenBytes = 100;

// Every command reaches the store through this context, so a null one is stopped here before it is
// dereferenced.
NvmTestApp* app_of(void* context) {
    nimo_check(context);
    return static_cast<NvmTestApp*>(context);
}

// The key in front of `args`, as typed (a negative number is kept as its 32-bit pattern).
bool read_key(NimoString* args, uint32_t* key) {
    int value = 0;
    // Also removes the key from `args`, which leaves the hex word at the front for `read_data`.
    if(!args_read_int_and_trim(args, &value)) return false;
    *key = static_cast<uint32_t>(value);
    return true;
}

// The data word of "write": its bytes, or false with what to print already printed.
bool read_data(NimoString* args, uint8_t* bytes, size_t* count) {
    size_t digits = args_get_first_word_length(args);
    // Two digits make a byte, so an empty word, a single digit or an odd count is refused:
    // "48656C" gives 3 bytes, "486" gives the usage line.
    if(digits < 2 || digits % 2 != 0) return false;
    *count = digits / 2;
    // Returns true with `bytes` untouched: the count above the limit is what tells the caller to
    // stop. 202 digits give 101 > 100, so the message appears without a usage line after it, and
    // the buffer is never overrun.
    if(*count > kWrittenBytes) {
        printf("Data too long: %zu > %lu\r\n", *count, static_cast<unsigned long>(kWrittenBytes));
        return true;
    }
    return args_read_hex_bytes(args, bytes, *count);
}

}  // namespace

void nvm_test_read(PipeSide*, NimoString* args, void* context) {
    NvmTestApp* app = app_of(context);
    uint32_t key = 0;
    if(!read_key(args, &key)) {
        printf("Usage: read <key>\r");
        return;
    }
    size_t length = 0;
    if(!nvm_exists(app->nvm, key, &length)) {
        printf("Failed to find key 0x%lX\r\n", static_cast<unsigned long>(key));
        return;
    }
    uint8_t bytes[kShownBytes];
    // The stored length may exceed the buffer. An object of 250 bytes is read and reported as 100.
    if(length > kShownBytes) length = kShownBytes;
    if(!nvm_read(app->nvm, key, bytes, length)) {
        printf("Failed to read %zu bytes from key 0x%lX\r\n", length, static_cast<unsigned long>(key));
        return;
    }
    printf("Read %zu bytes: ", length);
    for(size_t i = 0; i < length; i++) printf("%hhX", bytes[i]);
    printf("\r\n");
}

void nvm_test_write(PipeSide*, NimoString* args, void* context) {
    NvmTestApp* app = app_of(context);
    uint32_t key = 0;
    uint8_t bytes[kWrittenBytes];
    size_t count = 0;
    // The order matters: the key has to be taken off `args` before the data word can be read.
    if(!read_key(args, &key) || !read_data(args, bytes, &count)) {
        printf("Usage: write <key> <hex data>\r");
        return;
    }
    // `read_data` has already said that the data is too long.
    if(count > kWrittenBytes) return;
    if(nvm_write(app->nvm, key, bytes, count)) {
        printf("Wrote %zu bytes to key 0x%lX\r\n", count, static_cast<unsigned long>(key));
    } else {
        printf("Failed to write %zu bytes to key 0x%lX\r\n", count, static_cast<unsigned long>(key));
    }
}

void nvm_test_delete(PipeSide*, NimoString* args, void* context) {
    NvmTestApp* app = app_of(context);
    uint32_t key = 0;
    if(!read_key(args, &key)) {
        printf("Usage: del <key>\r");
        return;
    }
    // Looks the key up first so that a missing key and a failed deletion get different messages;
    // the length is not needed, hence the null.
    if(!nvm_exists(app->nvm, key, nullptr)) {
        printf("Failed to find key 0x%lX\r\n", static_cast<unsigned long>(key));
    } else if(nvm_delete(app->nvm, key)) {
        printf("Deleted key 0x%lX\r\n", static_cast<unsigned long>(key));
    } else {
        printf("Failed to delete key 0x%lX\r\n", static_cast<unsigned long>(key));
    }
}

// Ignores its arguments and asks for no confirmation. It clears the whole store, not just the
// objects written from this shell.
void nvm_test_erase(PipeSide*, NimoString*, void* context) {
    NvmTestApp* app = app_of(context);
    printf("Erasing nvm storage...\r");
    printf(nvm_erase_all(app->nvm) ? "Successfully erased nvm storage\r" : "Failed to erase nvm storage\r");
}
