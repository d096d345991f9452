// What the firmware asks of Mbed TLS: PSA crypto with ECDSA on P-224 and
// P-256 (keys imported, exported and signed with, wrapped ones through the
// network processor's driver at location 1), and certificate signing
// requests written in DER and PEM through opaque keys. Nothing else is
// compiled in, so that the firmware stays small.
#pragma once

// The platform: memory from the firmware heap, through the system core's
// calloc and free; no file system, no clock.
#define MBEDTLS_PLATFORM_C
#define MBEDTLS_PLATFORM_MEMORY
#define MBEDTLS_PLATFORM_CALLOC_MACRO calloc
#define MBEDTLS_PLATFORM_FREE_MACRO free
#define MBEDTLS_NO_PLATFORM_ENTROPY

// PSA crypto, its randomness from the chip's generator (lib/mbedtls_port).
#define MBEDTLS_PSA_CRYPTO_C
#define MBEDTLS_PSA_CRYPTO_EXTERNAL_RNG
#define MBEDTLS_USE_PSA_CRYPTO
// Wrapped keys live at a location of their own, served by a driver the
// hardware layer registers at start-up; the driver interface needs the key
// storage layer, whose back end keeps nothing (keys are all volatile).
#define MBEDTLS_PSA_CRYPTO_SE_C
#define MBEDTLS_PSA_CRYPTO_STORAGE_C
#define MBEDTLS_PSA_KEY_SLOT_COUNT 8

// The algorithms.
#define MBEDTLS_BIGNUM_C
#define MBEDTLS_ECP_C
#define MBEDTLS_ECP_DP_SECP224R1_ENABLED
#define MBEDTLS_ECP_DP_SECP256R1_ENABLED
#define MBEDTLS_ECP_NIST_OPTIM
// Point multiplications take their blinding from the caller's generator (PSA's).
#define MBEDTLS_ECP_NO_INTERNAL_RNG
#define MBEDTLS_ECDSA_C
#define MBEDTLS_MD_C
#define MBEDTLS_SHA256_C
#define MBEDTLS_ASN1_PARSE_C
#define MBEDTLS_ASN1_WRITE_C
#define MBEDTLS_OID_C

// Keys and certificate signing requests.
#define MBEDTLS_PK_C
#define MBEDTLS_PK_WRITE_C
#define MBEDTLS_X509_CREATE_C
#define MBEDTLS_X509_CSR_WRITE_C
#define MBEDTLS_PEM_WRITE_C
#define MBEDTLS_BASE64_C

// A smaller footprint: a window of 2 for the point multiplication, no
// fixed-point speed-up table in RAM.
#define MBEDTLS_ECP_WINDOW_SIZE 2
#define MBEDTLS_ECP_FIXED_POINT_OPTIM 0
#define MBEDTLS_MPI_MAX_SIZE 48

#include "mbedtls/check_config.h"
