// Where the simulated device and the host tool meet when nobody says otherwise.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace tessarin {

inline std::string runtime_dir() {
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    // An empty variable counts as unset; otherwise the sockets would land in "/tessarin" under the
    // root directory.
    if(xdg && *xdg) return std::string(xdg) + "/tessarin";
    // The user id keeps users apart in the shared /tmp: user 1000 gets /tmp/tessarin-1000.
    return "/tmp/tessarin-" + std::to_string(getuid());
}

inline std::string default_link_path() {
    return runtime_dir() + "/link.sock";
}

inline std::string default_control_path() {
    return runtime_dir() + "/control.sock";
}

inline std::string default_state_dir() {
    const char* xdg = std::getenv("XDG_STATE_HOME");
    if(xdg && *xdg) return std::string(xdg) + "/tessarin";
    const char* home = std::getenv("HOME");
    // Without a usable HOME the path is relative to the working directory.
    return std::string(home && *home ? home : ".") + "/.local/state/tessarin";
}

}  // namespace tessarin
