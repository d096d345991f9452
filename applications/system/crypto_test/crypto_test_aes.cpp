// "aes": encrypt then decrypt in ECB, CTR and CBC with 128-, 192- and 256-bit keys, plain and wrapped.
#include <stdio.h>
#include <string.h>

#include "applications/system/crypto_test/crypto_test.h"
#include "applications/system/crypto_test/crypto_test_vectors.h"
#include "nimo_hal/crypto.h"

using namespace crypto_test_vectors;

namespace {

// Runs each key size through the three modes twice, first with the plain key both ways and then
// decrypting with a wrapped copy. Each round trip encrypts the same constant message, decrypts it
// and hands both buffers to the check, which prints them and compares the result with the message.
// Nothing is compared with a known ciphertext, so a pass shows that the two directions agree.
constexpr size_t kBuffer = 128;
// Two whole 16-byte AES blocks, so ECB and CBC need no padding.
constexpr uint16_t kMessage = 32;

struct Mode {
    NimoHalCryptoAesMode mode;
    const char* name;
    const char* wrapped_name;
};

constexpr Mode kModes[] = {
    {NimoHalCryptoAesModeECB, "NimoHalCryptoAesModeECB", "NimoHalCryptoAesModeECB, Wrap key"},
    {NimoHalCryptoAesModeCTR, "NimoHalCryptoAesModeCTR", "NimoHalCryptoAesModeCTR, Wrap key"},
    {NimoHalCryptoAesModeCBC, "NimoHalCryptoAesModeCBC", "NimoHalCryptoAesModeCBC, Wrap key"},
};

// Prints 64 bytes of each buffer but compares the 32 of the message, so what follows the message
// does not affect the verdict. Both arguments must hold at least 64 bytes.
void crypto_aes_check(const char* tag, const uint8_t* output, const uint8_t* result) {
    crypto_common_print_buffer_char("msg =\t\t", message_const, kMessage);
    crypto_common_print_buffer_hex("msg =\t\t", message_const, kMessage);
    crypto_common_print_buffer_hex("msg ecrypt =\t", output, 64);
    crypto_common_print_buffer_hex("msg decrypt= \t", result, 64);
    if(memcmp(result, message_const, kMessage) == 0) {
        crypto_common_print_buffer_char("msg decrypt= \t", result, 64);
        printf(CRYPTO_TEST_GREEN "%s mode success\r\n" CRYPTO_TEST_RESET, tag);
    } else {
        printf(CRYPTO_TEST_RED "%s mode failed\r\n" CRYPTO_TEST_RESET, tag);
    }
}

// Encrypts with the plain key, decrypts with `decrypt_key` (wrapped or not).
void round_trip(const Mode& mode, const uint8_t* key, const uint8_t* decrypt_key, uint8_t size,
                NimoHalCryptoWrappingMode decrypt_wrapping, const char* tag) {
    uint8_t output[kBuffer] = {};
    uint8_t result[kBuffer] = {};
    // ECB takes no initialisation vector. CTR and CBC get the same one for both directions,
    // without which the message would not come back.
    const uint8_t* iv = mode.mode == NimoHalCryptoAesModeECB ? nullptr : iv_const;
    NimoHalCryptoAes* aes = nimo_hal_crypto_aes_init(mode.mode, key, size, NimoHalCryptoWrappingModeOff);
    nimo_hal_crypto_aes_encrypt(aes, iv, message_const, kMessage, output);
    // With a plain key the same context decrypts. A wrapped key needs a new context, and the old
    // one is released first. Success then also shows that the engine unwraps the key to the one
    // used for encryption.
    if(decrypt_wrapping != NimoHalCryptoWrappingModeOff) {
        nimo_hal_crypto_aes_deinit(aes);
        aes = nimo_hal_crypto_aes_init(mode.mode, decrypt_key, size, decrypt_wrapping);
    }
    nimo_hal_crypto_aes_decrypt(aes, iv, output, kMessage, result);
    nimo_hal_crypto_aes_deinit(aes);
    crypto_aes_check(tag, output, result);
}

// Takes the key size in bytes, at most 32. It copies 32 key bytes whatever the size, and a shorter
// key is the start of them: size 16 uses the first 16 and prints as 128 bit.
void key_size_test(uint8_t size) {
    uint8_t key[32];
    memcpy(key, key_const, sizeof(key));
    printf("\r\n\r\nCrypto AES %d bit key\r\n", size * 8);
    for(const Mode& mode : kModes) {
        printf("Crypto AES %s\r\n", mode.name);
        round_trip(mode, key, key, size, NimoHalCryptoWrappingModeOff, mode.name);
    }
    puts("Crypto AES Wrap key\r");
    uint8_t wrapped[32] = {};
    nimo_hal_crypto_wrap_key(size, key, wrapped);
    crypto_common_print_buffer_hex("Key =\t\t", key, size);
    crypto_common_print_buffer_hex("Wrapped key =\t", wrapped, size);
    for(const Mode& mode : kModes) {
        printf("Crypto AES %s\r\n", mode.wrapped_name);
        round_trip(mode, key, wrapped, size, NimoHalCryptoWrappingModeOn, mode.wrapped_name);
    }
}

}  // namespace

extern "C" void crypto_aes_command(PipeSide*, NimoString*, void*) {
    for(uint8_t size : {16, 24, 32}) key_size_test(size);
    puts("Crypto AES Encryption done\r");
}
