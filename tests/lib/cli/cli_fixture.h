// A terminal on one side of a pipe, and a shell on the other, for scenarios
// that run on the simulated processor in virtual time (core_test::run).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "cli/cli_registry.h"
#include "cli/shell/cli_shell.h"
#include "containers/pipe.h"
#include "nimo/core/thread.h"

namespace cli_test {

// A firmware thread beside the test's own, joined and freed when the helper goes.
class Helper {
public:
    explicit Helper(std::function<void()> body, const char* name = "Helper");
    ~Helper();
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

private:
    static int32_t entry(void* context);
    std::function<void()> body_;
    NimoThread* thread_;
};

// Sends keys into `side` and collects what comes back once the far side has
// gone quiet (in virtual time).
class Terminal {
public:
    explicit Terminal(PipeSide* side) : side_(side) {}
    void type(std::string_view keys);
    std::string read();
    std::string press(std::string_view keys) {
        type(keys);
        return read();
    }

private:
    PipeSide* side_;
};

// A shell with prompt "917" and the greeting "Hello", whose terminal is Alice's
// side of a fresh pipe. Hanging up frees Alice; the shell frees Bob on exit.
class ShellSession {
public:
    explicit ShellSession(CliRegistry* registry, const char* prompt = "917");
    ~ShellSession();
    ShellSession(const ShellSession&) = delete;
    ShellSession& operator=(const ShellSession&) = delete;

    std::string press(std::string_view keys) { return terminal_.press(keys); }
    void type(std::string_view keys) { terminal_.type(keys); }
    std::string read() { return terminal_.read(); }
    const std::string& greeting() const { return greeting_; }
    CliShell* shell() const { return shell_; }
    PipeSide* alice() const { return alice_; }
    // Whether the shell thread has ended by itself.
    bool ended() const;
    void hang_up();

private:
    PipeSide* alice_;
    CliShell* shell_;
    Terminal terminal_;
    std::string greeting_;
    bool hung_up_ = false;
};

// What `line` prints, without its echo and the next `prompt` (as the shell prints it, line end first).
std::string output_of(ShellSession& session, const std::string& line, const std::string& prompt);

}  // namespace cli_test
