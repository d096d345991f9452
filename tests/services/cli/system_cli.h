// A shell over the system registry that the start-up hook publishes, on a
// freshly reset chip in virtual time.
#pragma once

#include <functional>
#include <string>

#include "applications/services/cli/cli_commands.h"
#include "cli_fixture.h"
#include "core_fixture.h"
#include "nimo/core/kernel.h"
#include "nimo/core/record.h"

namespace cli_commands_test {

constexpr const char* kPrompt = "\r\n917>: ";

inline void with_system_cli(const std::function<void(cli_test::ShellSession&)>& body) {
    core_test::run([&] {
        cli_on_system_start();
        auto* registry = static_cast<CliRegistry*>(nimo_record_open(RECORD_CLI));
        {
            cli_test::ShellSession session(registry);
            body(session);
        }
        nimo_record_close(RECORD_CLI);
    });
}

// What a command prints, without the echoed command line and the next prompt.
inline std::string output_of(cli_test::ShellSession& session, const std::string& line) {
    return cli_test::output_of(session, line, kPrompt);
}

// Long-running commands look for Ctrl+C every 100 ms.
inline std::string stop(cli_test::ShellSession& session, const std::string& keys = "\x03") {
    session.type(keys);
    nimo_delay_ms(100);
    return session.read();
}

// Ticks until the terminal receives anything after `keys`.
inline uint32_t response_time(cli_test::ShellSession& session, const std::string& keys) {
    uint32_t start = nimo_get_tick();
    session.type(keys);
    while(pipe_bytes_available(session.alice()) == 0 && nimo_get_tick() - start < 100'000) nimo_delay_tick(1);
    return nimo_get_tick() - start;
}

}  // namespace cli_commands_test
