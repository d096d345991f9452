// The key store's commands at a shell over the system registry, on a chip
// whose network processor runs, with a stand-in "wifi" record (the Wi-Fi
// service owns the processor and publishes it).
#pragma once

#include <functional>

#include "crypto_fixture.h"
#include "nimo/core/record.h"
#include "system_cli.h"

namespace crypto_test {

class CryptoShell : public CryptoFixture {
protected:
    void with_shell(const std::function<void(cli_test::ShellSession&)>& body) {
        run([&] {
            static int wifi;
            nimo_record_create("wifi", &wifi);
            cli_on_system_start();
            auto* registry = static_cast<CliRegistry*>(nimo_record_open(RECORD_CLI));
            {
                cli_test::ShellSession session(registry);
                body(session);
            }
            nimo_record_close(RECORD_CLI);
        });
    }
};

}  // namespace crypto_test
