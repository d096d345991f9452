// "hmac" and "sha": known answers, HMAC with a plain and a wrapped key.
#include <stdio.h>
#include <string.h>

#include "applications/system/crypto_test/crypto_test.h"
#include "applications/system/crypto_test/crypto_test_vectors.h"
#include "nimo_hal/crypto.h"

using namespace crypto_test_vectors;

namespace {

// Computes digests of fixed messages and compares them with stored answers. The mode value selects
// both the algorithm in the engine and the row of the expected-answer table, which gives the name,
// digest and length. HMAC goes through an engine context and runs over the modes twice, with the
// plain key and then with a wrapped one; SHA is a single call per mode.
constexpr uint16_t kHmacMessage = 54;
constexpr uint16_t kShaMessage = 112;

// One known answer. The length is in bytes and sets how much of the digest is requested, printed
// and compared.
struct Expected {
    const char* tag;
    const uint8_t* digest;
    uint8_t length;
};

// Indexed directly by the HMAC mode, so the rows must stay in the order of the enum's values. A
// swapped row would request the wrong length and compare with another algorithm's answer.
constexpr Expected kHmac[] = {{"HMAC_SHA1", digest_output_sha1, 20},
                              {"HMAC_SHA256", digest_output_sha256, 32},
                              {"HMAC_SHA384", digest_output_sha384, 48},
                              {"HMAC_SHA512", digest_output_sha512, 64}};

// Indexed by the SHA mode in the same way. The 28-byte row is at index 4, so
// NimoHalCryptoShaModeSha244 must have that value.
constexpr Expected kSha[] = {{"SHA1", digest_out_sha1, 20},
                             {"SHA256", digest_out_sha256, 32},
                             {"SHA384", digest_out_sha384, 48},
                             {"SHA512", digest_out_sha512, 64},
                             {"SHA224", digest_out_sha244, 28}};

// Compares just the algorithm's own length: for SHA1 that is 20 bytes, and the rest of the 64-byte
// buffer is ignored.
void verdict(const Expected& expected, const uint8_t* digest) {
    crypto_common_print_buffer_hex("Expected =\t", expected.digest, expected.length);
    if(memcmp(digest, expected.digest, expected.length) == 0) {
        printf(CRYPTO_TEST_GREEN "%s mode success" CRYPTO_TEST_RESET "\r\n", expected.tag);
    } else {
        printf(CRYPTO_TEST_RED "%s mode failed" CRYPTO_TEST_RESET "\r\n", expected.tag);
    }
}

void crypto_hmac_check(const Expected& expected, const uint8_t* digest) {
    crypto_common_print_buffer_hex("Message =\t", hmac_message, kHmacMessage);
    crypto_common_print_buffer_hex("Digest =\t", digest, expected.length);
    verdict(expected, digest);
}

// The key size counts the bytes of the key as passed, so for a wrapped key it is the wrapped
// length. The expected answer is the same with and without wrapping, which is what shows that
// wrapping keeps the key's meaning.
void hmac_test(NimoHalCryptoHmacShaMode mode, const uint8_t* key, uint16_t key_size,
               NimoHalCryptoWrappingMode wrapping) {
    // Room for the longest digest, SHA512. Starting from zeros on each call keeps an earlier
    // digest from being taken for this one.
    uint8_t digest[64] = {};
    NimoHalCryptoHmac* hmac = nimo_hal_crypto_hmac_init(mode, key, key_size, wrapping);
    nimo_hal_crypto_hmac_digest(hmac, hmac_message, kHmacMessage, digest, kHmac[mode].length);
    nimo_hal_crypto_hmac_deinit(hmac);
    crypto_hmac_check(kHmac[mode], digest);
}

constexpr NimoHalCryptoHmacShaMode kHmacModes[] = {NimoHalCryptoHmacShaModeSha1, NimoHalCryptoHmacShaModeSha256,
                                                   NimoHalCryptoHmacShaModeSha384, NimoHalCryptoHmacShaModeSha512};

}  // namespace

extern "C" {

void crypto_hmac_command(PipeSide*, NimoString*, void*) {
    puts(CRYPTO_TEST_YELLOW "HMAC key wrap off test" CRYPTO_TEST_RESET "\r");
    for(auto mode : kHmacModes) hmac_test(mode, key_hmac, sizeof(key_hmac), NimoHalCryptoWrappingModeOff);
    puts(CRYPTO_TEST_YELLOW "HMAC key wrap on test" CRYPTO_TEST_RESET "\r");
    for(auto mode : kHmacModes) {
        uint8_t wrapped[256] = {};
        // Goes in as the room available, 256 bytes, and is read afterwards as the length of the
        // wrapped key, which is then printed and passed on.
        uint16_t size = sizeof(wrapped);
        // The wrap call takes the mode, so the key is wrapped afresh for each one and not reused
        // across the loop.
        nimo_hal_crypto_hmac_wrap_key(sizeof(key_hmac), key_hmac, mode, wrapped, &size);
        crypto_common_print_buffer_hex("Key =\t\t", key_hmac, sizeof(key_hmac));
        printf("Wrapped key size = %d\r\n", static_cast<int>(size));
        crypto_common_print_buffer_hex("Wrapped key =\t", wrapped, size);
        hmac_test(mode, wrapped, size, NimoHalCryptoWrappingModeOn);
    }
    puts("Crypto HMAC done\r");
}

void crypto_sha_command(PipeSide*, NimoString*, void*) {
    constexpr NimoHalCryptoShaMode kModes[] = {NimoHalCryptoShaModeSha1, NimoHalCryptoShaModeSha256,
                                               NimoHalCryptoShaModeSha384, NimoHalCryptoShaModeSha512,
                                               NimoHalCryptoShaModeSha244};
    for(auto mode : kModes) {
        // Declared inside the loop so that each mode starts with a cleared buffer.
        uint8_t digest[64] = {};
        nimo_hal_crypto_sha(mode, sha_message, kShaMessage, digest, kSha[mode].length);
        crypto_common_print_buffer_hex("Message =\t\t", sha_message, sizeof(sha_message));
        crypto_common_print_buffer_hex("Digest =\t\t", digest, kSha[mode].length);
        verdict(kSha[mode], digest);
    }
    puts("Crypto SHA done\r");
}

}  // extern "C"
