// "csr": a certificate signing request from a PSA key, in PEM and DER.
#include <stdio.h>
#include <stdlib.h>

#include "applications/system/crypto_test/crypto_test.h"
#include "applications/system/crypto_test/crypto_test_psa.h"
#include "applications/system/crypto_test/crypto_test_vectors.h"
#include "mbedtls/pk.h"
#include "mbedtls/x509_csr.h"

using namespace crypto_test_vectors;

namespace {

// Imports a private key into PSA, wraps it in an opaque Mbed TLS key context and has the library
// write a signed request for it. The same request is written twice into one buffer, as PEM text
// and then as DER bytes, and each form is printed before the buffer is used again. The key, both
// contexts and both heap buffers are released at the end.
constexpr size_t kBufferSize = 2048;
constexpr size_t kSubjectSize = 512;

void print_der(const uint8_t* buffer, int size) {
    printf(CRYPTO_TEST_GREEN "CSR in DER format generated successfully\r\n" CRYPTO_TEST_RESET);
    printf("CSR in DER format, size: %d bytes\r\n\r\n", size);
    // Mbed TLS writes DER at the end of the buffer, so the data starts at the buffer size minus
    // the length: a request of 300 bytes begins at offset 1748.
    const uint8_t* der = buffer + kBufferSize - size;
    for(int i = 0; i < size; i++) {
        printf("%02X", der[i]);
        if(i % 16 == 15) {
            puts("\r");
        } else {
            printf(" ");
        }
    }
    puts("\r");
}

void write_request(mbedtls_x509write_csr* csr, uint8_t* buffer) {
    // No random function is passed, since the key is opaque and its signing runs inside PSA. Zero
    // means success here, and the text is printed at once because the DER call below overwrites
    // it.
    int ret = mbedtls_x509write_csr_pem(csr, buffer, kBufferSize, nullptr, nullptr);
    if(ret != 0) {
        printf(CRYPTO_TEST_RED "Failed to write CSR in PEM format: %d\r\n" CRYPTO_TEST_RESET, ret);
    } else {
        printf(CRYPTO_TEST_GREEN "CSR in PEM format generated successfully\r\n" CRYPTO_TEST_RESET);
        printf("CSR in PEM format:\r\n\r\n%s\r\n", reinterpret_cast<const char*>(buffer));
    }
    ret = mbedtls_x509write_csr_der(csr, buffer, kBufferSize, nullptr, nullptr);
    // Unlike the PEM call, this one returns the number of bytes written, so a positive value is
    // success.
    if(ret < 0) {
        printf(CRYPTO_TEST_RED "Failed to write CSR in DER format: %d\r\n" CRYPTO_TEST_RESET, ret);
    } else {
        print_der(buffer, ret);
    }
}

}  // namespace

extern "C" void crypto_csr_command(PipeSide*, NimoString*, void*) {
    auto* buffer = static_cast<uint8_t*>(calloc(1, kBufferSize));
    crypto_test_psa_init();
    // The library hashes the request and signs the hash, so the key must allow signing hashes or
    // writing the request fails.
    psa_key_attributes_t attributes = crypto_test_psa_pair_attributes(
        PSA_KEY_USAGE_SIGN_HASH | PSA_KEY_USAGE_VERIFY_HASH | PSA_KEY_USAGE_SIGN_MESSAGE | PSA_KEY_USAGE_VERIFY_MESSAGE);
    // The request's key is the PSA check's key.
    psa_key_id_t key = crypto_test_psa_import(&attributes, private_key_init, sizeof(private_key_init));
    puts("Generating CSR...\r");
    auto* subject = static_cast<char*>(calloc(1, kSubjectSize));
    // Both ids are padded to four hex digits: a value of 0x12 would appear as 0012.
    snprintf(subject, kSubjectSize, "CN=%s Mvid:%04X Mpid:%04X", csr_common_name, static_cast<unsigned>(csr_vendor_id),
             static_cast<unsigned>(csr_product_id));
    printf("Subject name: %s\r\n", subject);
    mbedtls_x509write_csr csr;
    mbedtls_pk_context pk;
    mbedtls_x509write_csr_init(&csr);
    mbedtls_pk_init(&pk);
    int ret = mbedtls_x509write_csr_set_subject_name(&csr, subject);
    if(ret != 0) {
        printf(CRYPTO_TEST_RED "Failed to set subject name: %d\r\n" CRYPTO_TEST_RESET, ret);
    } else {
        printf(CRYPTO_TEST_GREEN "Subject name set to: %s\r\n" CRYPTO_TEST_RESET, subject);
    }
    mbedtls_x509write_csr_set_md_alg(&csr, MBEDTLS_MD_SHA256);
    ret = mbedtls_pk_setup_opaque(&pk, key);
    if(ret != 0) {
        printf(CRYPTO_TEST_RED "Failed to setup key context: %d\r\n" CRYPTO_TEST_RESET, ret);
    } else {
        printf(CRYPTO_TEST_GREEN "Key context setup successful\r\n" CRYPTO_TEST_RESET);
    }
    // The request keeps a pointer to the key context and does not copy it, so the context must
    // stay valid until both forms are written.
    mbedtls_x509write_csr_set_key(&csr, &pk);
    write_request(&csr, buffer);
    mbedtls_x509write_csr_free(&csr);
    mbedtls_pk_free(&pk);
    // Freeing an opaque key context leaves the PSA key in place, so it is destroyed separately,
    // after its last user is gone.
    crypto_test_psa_destroy(key);
    free(subject);
    free(buffer);
}
