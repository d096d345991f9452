/*
 * Switches a terminal to raw mode and puts its saved settings back once, whichever of the
 * destructor, an explicit call or the exit handler comes first.
 */
#include "raw_mode.h"

#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace tessarin::host::cli {

namespace {

// Globals, so that an exit() from anywhere can still put the terminal back.
int saved_fd = -1;
termios saved{};
std::atomic<bool> raw{false};

void restore_at_exit() {
    RawMode::restore();
}

}  // namespace

RawMode::RawMode(int fd) {
    if(!isatty(fd) || tcgetattr(fd, &saved) != 0) return;
    static bool registered = false;
    if(!registered) registered = std::atexit(restore_at_exit) == 0;
    termios mode = saved;
    cfmakeraw(&mode);
    saved_fd = fd;
    // Set before the switch, so that an exit() in between still restores; a needless restore only
    // rewrites the saved settings.
    raw = true;
    if(tcsetattr(fd, TCSAFLUSH, &mode) != 0) {
        raw = false;
        return;
    }
    active_ = true;
}

RawMode::~RawMode() {
    restore();
}

void RawMode::restore() {
    if(!raw.exchange(false)) return;
    tcsetattr(saved_fd, TCSADRAIN, &saved);
}

}  // namespace tessarin::host::cli
