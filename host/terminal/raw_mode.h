// The local terminal in raw mode for as long as the remote command line is
// open, and back as it was on every way out: normal return, exit(), a signal
// handled by the session, an exception.
#pragma once

namespace tessarin::host::cli {

class RawMode {
public:
    // Does nothing when `fd` is not a terminal.
    explicit RawMode(int fd);
    ~RawMode();
    RawMode(const RawMode&) = delete;
    RawMode& operator=(const RawMode&) = delete;

    bool active() const { return active_; }
    // Idempotent; also registered with atexit.
    static void restore();

private:
    bool active_ = false;
};

}  // namespace tessarin::host::cli
