// "mbedtls_edsa": PSA crypto over the platform's driver: import, export, and a wrapped key's signature verified.
#include <stdio.h>
#include <string.h>

#include "applications/system/crypto_test/crypto_test.h"
#include "applications/system/crypto_test/crypto_test_psa.h"
#include "applications/system/crypto_test/crypto_test_vectors.h"
#include "nimo/core/check.h"
#include "nimo_hal/crypto.h"

using namespace crypto_test_vectors;

namespace {

// Volatile, at the location the platform's driver takes as hardware-wrapped keys.
constexpr psa_key_lifetime_t kWrappedLifetime = 0x00000100;
// An uncompressed P-256 point: one format byte, then 32 bytes each of X and Y, so 1 + 32 + 32 =
// 65.
constexpr size_t kPublicSize = 65;

// The verdict line of one PSA call: the red format takes the status.
void report(psa_status_t status, const char* failed_format, const char* success) {
    // Only prints: nothing is returned, so callers carry on after a failure and later steps print
    // their own verdicts. `failed_format` must hold exactly one unsigned long conversion. The
    // status is a signed 32-bit value, so with a 32-bit long -135 shows as 0xFFFFFF79.
    if(status != PSA_SUCCESS) {
        printf(failed_format, static_cast<unsigned long>(status));
    } else {
        printf("%s", success);
    }
}

// The size is checked first because the wrap call is told 32 bytes whatever the caller passed; a
// P-256 private key is exactly that long. `wrapped` is the caller's buffer, also 32 bytes here.
void crypto_mbedtls_edsa_wrap(const uint8_t* key, size_t size, uint8_t* wrapped) {
    nimo_check(size == 32);
    nimo_hal_crypto_wrap_key(32, key, wrapped);
}

// The message usages, rather than the hash ones, match psa_sign_message and psa_verify_message,
// which take the whole input and hash it themselves.
psa_key_attributes_t pair_attributes() {
    return crypto_test_psa_pair_attributes(PSA_KEY_USAGE_SIGN_MESSAGE | PSA_KEY_USAGE_VERIFY_MESSAGE);
}

void destroy(psa_key_id_t key) {
    psa_status_t status = psa_destroy_key(key);
    report(status, CRYPTO_TEST_RED "Destroy Key failed with error : 0x%08lX\r\n" CRYPTO_TEST_RESET,
           CRYPTO_TEST_GREEN "Destroy Key Success\r\n" CRYPTO_TEST_RESET);
}

// Takes over `key`: it is destroyed here, so the caller must not use it afterwards. What survives
// is the point in the caller's buffer, which `verify` later imports as a key of its own.
void export_public(psa_key_id_t key, uint8_t* point, size_t* length) {
    psa_status_t status = psa_export_public_key(key, point, kPublicSize, length);
    report(status, CRYPTO_TEST_RED "Exporting a Public Key from Private key Failed with error: 0x%08lX\r\n" CRYPTO_TEST_RESET,
           CRYPTO_TEST_GREEN "Export Public Key from Private Key Success\r\n" CRYPTO_TEST_RESET);
    destroy(key);
    printf("Public Key: ");
    for(size_t i = 0; i < *length; i++) printf("%02X ", point[i]);
    puts("\r");
    // Compares all 65 bytes whatever `*length` says, so `point` must be initialised over its full
    // size even when the export fails; the command zeroes it for this.
    if(memcmp(point, public_key_check, kPublicSize) == 0) {
        printf(CRYPTO_TEST_GREEN "Public Key generated and Public Key Check match\r\n" CRYPTO_TEST_RESET);
    } else {
        printf(CRYPTO_TEST_RED "Public Key and Public Key Check do not match\r\n" CRYPTO_TEST_RESET);
    }
}

// Signs with the same private key that gave the public point, but imported in wrapped form. A
// signature that verifies against that point therefore shows that the driver unwrapped the key
// correctly.
void sign_wrapped(uint8_t* signature, size_t* signature_length) {
    psa_key_attributes_t attributes = pair_attributes();
    uint8_t wrapped[32] = {};
    crypto_mbedtls_edsa_wrap(private_key_init, sizeof(private_key_init), wrapped);
    printf("Wrapped Key: ");
    for(uint8_t byte : wrapped) printf("%02X ", byte);
    puts("\r");
    // Replaces the plain volatile lifetime before the import. In PSA the low byte is the
    // persistence and the bits above it the location, so 0x100 means volatile at location 1;
    // without this the wrapped bytes would be taken as a plain private key.
    psa_set_key_lifetime(&attributes, kWrappedLifetime);
    psa_key_id_t key = crypto_test_psa_import(&attributes, wrapped, sizeof(wrapped));
    // PSA writes ECDSA signatures as raw r and s, 64 bytes for P-256, so the 72 given as capacity
    // is enough. It must not exceed the caller's array, and the real length comes back in
    // `signature_length`.
    psa_status_t status = psa_sign_message(key, PSA_ALG_ECDSA(PSA_ALG_SHA_256), input_data, sizeof(input_data),
                                           signature, 72, signature_length);
    report(status, CRYPTO_TEST_RED "Sign Message with Private key Failed with error: 0x%08lX\r\n" CRYPTO_TEST_RESET,
           CRYPTO_TEST_GREEN "Sign Message with Private Key Success\r\n" CRYPTO_TEST_RESET);
    destroy(key);
}

void verify(const uint8_t* point, size_t point_length, const uint8_t* signature, size_t signature_length) {
    // Starts from empty attributes, since a public key may only verify. No bit size is set: PSA
    // derives it from the length of the imported point. The lifetime stays at its default,
    // volatile.
    psa_key_attributes_t attributes = PSA_KEY_ATTRIBUTES_INIT;
    psa_set_key_type(&attributes, PSA_KEY_TYPE_ECC_PUBLIC_KEY(PSA_ECC_FAMILY_SECP_R1));
    psa_set_key_usage_flags(&attributes, PSA_KEY_USAGE_VERIFY_MESSAGE);
    psa_set_key_algorithm(&attributes, PSA_ALG_ECDSA(PSA_ALG_SHA_256));
    psa_key_id_t key = 0;
    psa_status_t status = psa_import_key(&attributes, point, point_length, &key);
    report(status, CRYPTO_TEST_RED "Import Public Key failed with error : 0x%08lX\r\n" CRYPTO_TEST_RESET,
           CRYPTO_TEST_GREEN "Import Public Key Success\r\n" CRYPTO_TEST_RESET);
    // Algorithm and input must be the same as in `sign_wrapped`, or the signature is refused. The
    // length is the one reported by signing, not the size of the buffer.
    status = psa_verify_message(key, PSA_ALG_ECDSA(PSA_ALG_SHA_256), input_data, sizeof(input_data), signature,
                                signature_length);
    report(status, CRYPTO_TEST_RED "Signature Verification with Public Key failed with error: 0x%08lX\r\n" CRYPTO_TEST_RESET,
           CRYPTO_TEST_GREEN "Signature Verification with Public Key Success\r\n" CRYPTO_TEST_RESET);
    destroy(key);
}

}  // namespace

psa_key_attributes_t crypto_test_psa_pair_attributes(psa_key_usage_t usage) {
    psa_key_attributes_t attributes = PSA_KEY_ATTRIBUTES_INIT;
    psa_set_key_type(&attributes, PSA_KEY_TYPE_ECC_KEY_PAIR(PSA_ECC_FAMILY_SECP_R1));
    // With the size stated, an import whose data is not a 256-bit key is rejected instead of the
    // size being taken from the data.
    psa_set_key_bits(&attributes, 256);
    psa_set_key_usage_flags(&attributes, usage);
    psa_set_key_algorithm(&attributes, PSA_ALG_ECDSA(PSA_ALG_SHA_256));
    // A default that callers may override before importing, as `sign_wrapped` does.
    psa_set_key_lifetime(&attributes, PSA_KEY_LIFETIME_VOLATILE);
    return attributes;
}

// Must run before any other PSA call. Repeating it after a success is harmless, so each command
// can call it on its own.
void crypto_test_psa_init() {
    psa_status_t status = psa_crypto_init();
    report(status, CRYPTO_TEST_RED "PSA crypto library initialization failed with error: 0x%08lX\r\n" CRYPTO_TEST_RESET,
           CRYPTO_TEST_GREEN "PSA crypto library initialization Success\r\n" CRYPTO_TEST_RESET);
}

// The caller owns the returned key and has to destroy it. On failure the identifier is 0, PSA's
// null key, and the failure has already been printed.
psa_key_id_t crypto_test_psa_import(const psa_key_attributes_t* attributes, const uint8_t* key, size_t size) {
    psa_key_id_t id = 0;
    psa_status_t status = psa_import_key(attributes, key, size, &id);
    report(status, CRYPTO_TEST_RED "Import Key failed with error: status 0x%08lX\r\n" CRYPTO_TEST_RESET,
           CRYPTO_TEST_GREEN "Import Key success\r\n" CRYPTO_TEST_RESET);
    return id;
}

void crypto_test_psa_destroy(psa_key_id_t key) {
    destroy(key);
}

// The plain key is imported first to export its public point, then the wrapped key signs, and the
// point verifies that signature. Each helper destroys the key it used, so none is left when the
// command ends.
extern "C" void crypto_mbedtls_edsa_command(PipeSide*, NimoString*, void*) {
    crypto_test_psa_init();
    psa_key_attributes_t attributes = pair_attributes();
    psa_key_id_t key = crypto_test_psa_import(&attributes, private_key_init, sizeof(private_key_init));
    uint8_t point[kPublicSize] = {};
    size_t point_length = 0;
    export_public(key, point, &point_length);
    uint8_t signature[72] = {};
    size_t signature_length = 0;
    sign_wrapped(signature, &signature_length);
    verify(point, point_length, signature, signature_length);
    puts("Crypto MbedTLS ECDSA done\r");
}
