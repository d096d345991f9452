// One end of an access point's segment in Linux: a TAP interface, opened by
// name (and created when there is none), whose frames a thread of its own
// reads and hands on. Every IP stack on that interface, in whichever network
// namespace it has been moved to, is on the segment.
//
// Frames to Linux are written by a thread of the bridge's as well: a write to
// a TAP interface runs the receiving stack in the writer's system call (tens
// to hundreds of microseconds for a TCP segment), which must not stall the
// firmware thread that put the frame on the air.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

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
    // One frame to Linux, queued for the writer; a frame that finds the queue
    // full is lost, as on a radio whose transmit buffers are all in use.
    void send(std::span<const uint8_t> frame);
    // Frames the interface took (not those it refused while down).
    uint64_t written() const { return written_; }

private:
    TapBridge(std::string name, int fd, int stop_fd, FrameSink sink);
    void read_loop();
    void write_loop();

    const std::string name_;
    const int fd_;
    const int stop_fd_;
    FrameSink sink_;
    std::mutex queue_lock_;
    std::condition_variable queued_;
    std::deque<std::vector<uint8_t>> queue_;
    bool stopping_ = false;
    std::atomic<uint64_t> written_{0};
    std::thread reader_;
    std::thread writer_;
};

}  // namespace sim::world
