// The "crypto_test" command: a nested shell (prompt "crypto_test") whose six
// commands run the crypto engine's and PSA crypto's checks and print every
// input, output and verdict. It stores nothing.
#pragma once

#include "cli/cli.h"
#include "cli/shell/cli_shell.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    CliShell* shell;
} CryptoTestApp;

void crypto_test_command(PipeSide* pipe, NimoString* args, void* context);
void crypto_test_motd(void* context);
CryptoTestApp* crypto_test_app_start(CliShell* shell);
void crypto_test_app_stop(CryptoTestApp* app);

void crypto_common_print_buffer_hex(const char* tag, const uint8_t* buffer, uint16_t length);
void crypto_common_print_buffer_char(const char* tag, const uint8_t* buffer, uint16_t length);

void crypto_aes_command(PipeSide* pipe, NimoString* args, void* context);
void crypto_ecdsa_command(PipeSide* pipe, NimoString* args, void* context);
void crypto_hmac_command(PipeSide* pipe, NimoString* args, void* context);
void crypto_sha_command(PipeSide* pipe, NimoString* args, void* context);
void crypto_mbedtls_edsa_command(PipeSide* pipe, NimoString* args, void* context);
void crypto_csr_command(PipeSide* pipe, NimoString* args, void* context);

#ifdef __cplusplus
}
#endif

#define CRYPTO_TEST_GREEN "\033[32m"
#define CRYPTO_TEST_RED "\033[31m"
#define CRYPTO_TEST_YELLOW "\033[33m"
#define CRYPTO_TEST_RESET "\033[0m"
