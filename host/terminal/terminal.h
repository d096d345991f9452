// `tessarin-host terminal`: the remote command line as a local terminal. Keys
// go to the device as Data messages, its output comes straight to standard
// output; Ctrl+] leaves. A terminal in raw mode is restored on every way out.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "link.h"

namespace tessarin::host::cli {

// Telnet's escape key.
inline constexpr uint8_t kEscapeKey = 0x1D;

struct TerminalOptions {
    // How long a device that asked for the handshake (it has just started)
    // is waited for to announce the channel.
    std::chrono::milliseconds announce_wait = 1000ms;
    // Standard input that is not a terminal: after it ends, how long the
    // device may stay quiet before the session is closed.
    std::chrono::milliseconds linger = 1000ms;
    std::chrono::milliseconds send_timeout = 5000ms;
};

class Terminal {
public:
    // Opens channel Cli on `link`; call before the link synchronises, so that
    // this host announces the channel in its first handshake.
    explicit Terminal(Link& link);
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // After the link synchronised: opens the command line and runs the
    // session to its end. Returns the process's exit status.
    int run(const TerminalOptions& options);

    // What the session shares with the link's threads; opaque outside the tool.
    struct State;

private:
    Link& link_;
    std::unique_ptr<State> state_;
};

}  // namespace tessarin::host::cli
