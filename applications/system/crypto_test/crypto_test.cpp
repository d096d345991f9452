// The command, its nested shell and the printing helpers the checks share.
#include "applications/system/crypto_test/crypto_test.h"

#include <stdio.h>
#include <stdlib.h>

#include "nimo/core/check.h"
#include "nimo/core/log.h"
#include "nimo/core/record.h"

namespace {

// Builds a temporary shell on the caller's pipe, registers the checks in it and blocks until the
// user leaves it. The registry, the shell and the app object live for one run of the command and
// are torn down in the reverse order of their creation. The two print helpers write straight to
// standard output and end their line with a carriage return and a newline.
constexpr char kTag[] = "CryptoTestApp";
constexpr const char* kWifiRecord = "wifi";
// The PSA and CSR checks run Mbed TLS's point arithmetic.
constexpr size_t kCheckStackSize = 4096;

struct Check {
    const char* name;
    CliCommandExecuteCallback callback;
};

// Each row becomes one shell command, so a new check needs a row here and a callback with the same
// signature.
constexpr Check kChecks[] = {{"aes", crypto_aes_command},   {"ecdsa", crypto_ecdsa_command},
                             {"hmac", crypto_hmac_command}, {"sha", crypto_sha_command},
                             {"mbedtls_edsa", crypto_mbedtls_edsa_command}, {"csr", crypto_csr_command}};

}  // namespace

CryptoTestApp* crypto_test_app_instance = nullptr;

extern "C" {

void crypto_test_motd(void*) {
    puts("\r\n+-------------------------------+\r");
    puts("| Welcome to crypto test shell! |\r");
    puts("+-------------------------------+\r\n\r");
}

// Borrows the shell: stopping the app frees the app object and leaves the shell to the caller.
CryptoTestApp* crypto_test_app_start(CliShell* shell) {
    NIMO_LOG_I(kTag, "Starting");
    nimo_record_open(kWifiRecord);
    auto* app = static_cast<CryptoTestApp*>(calloc(1, sizeof(CryptoTestApp)));
    crypto_test_app_instance = app;
    app->shell = shell;
    return app;
}

void crypto_test_app_stop(CryptoTestApp* app) {
    nimo_check(app != nullptr);
    NIMO_LOG_I(kTag, "Stopping");
    // Cleared before the free so the global does not point at released memory.
    crypto_test_app_instance = nullptr;
    free(app);
    nimo_record_close(kWifiRecord);
}

void crypto_test_command(PipeSide* pipe, NimoString*, void*) {
    CliRegistry* registry = cli_registry_alloc();
    for(const Check& check : kChecks) {
        cli_registry_add_command_ex(registry, check.name, CliCommandFlagDefault, check.callback, nullptr,
                                    kCheckStackSize);
    }
    CliShell* shell = cli_shell_alloc(crypto_test_motd, nullptr, pipe, registry, nullptr);
    cli_shell_set_prompt(shell, "crypto_test");
    CryptoTestApp* app = crypto_test_app_start(shell);
    cli_shell_start(shell);
    // Blocks until the shell ends. The app, shell and registry must stay alive until then, and the
    // registry is freed after the shell that was given it.
    cli_shell_join(shell);
    crypto_test_app_stop(app);
    cli_shell_free(shell);
    cli_registry_free(registry);
}

void crypto_common_print_buffer_hex(const char* tag, const uint8_t* buffer, uint16_t length) {
    printf("%s", tag);
    for(uint16_t i = 0; i < length; i++) printf("%02X", buffer[i]);
    puts("\r");
}

// A zero byte prints as [00], so padding after a text stays visible; other bytes go out unchanged,
// including control characters.
void crypto_common_print_buffer_char(const char* tag, const uint8_t* buffer, uint16_t length) {
    printf("%s", tag);
    for(uint16_t i = 0; i < length; i++) {
        if(buffer[i] == 0) {
            printf("[00]");
        } else {
            printf("%c", buffer[i]);
        }
    }
    puts("\r");
}

}  // extern "C"
