// One end of an access point's segment in Linux: a TAP interface, opened by
// name (and created when there is none), whose frames a thread of its own
// reads and hands on. Every IP stack on that interface, in whichever network
// namespace it has been moved to, is on the segment.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>

namespace sim::world {

class TapBridge {
public:
    // Called in the bridge's thread with each frame Linux sends on the interface.
    using FrameSink = std::function<void(std::span<const uint8_t> frame)>;

    // Opens the TAP interface `name`; an error text instead when it cannot be.
    static std::unique_ptr<TapBridge> open(const std::string& name, FrameSink sink, std::string& error);
    ~TapBridge();
    TapBridge(const TapBridge&) = delete;
    TapBridge& operator=(const TapBridge&) = delete;

    const std::string& name() const { return name_; }
    // One frame to Linux; false when the interface did not take it (it is down, say).
    bool send(std::span<const uint8_t> frame);

private:
    TapBridge(std::string name, int fd, int stop_fd, FrameSink sink);
    void read_loop();

    const std::string name_;
    const int fd_;
    const int stop_fd_;
    FrameSink sink_;
    std::thread reader_;
};

}  // namespace sim::world
