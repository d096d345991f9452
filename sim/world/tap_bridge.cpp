/*
 * Carries frames between a TAP interface and the program with one thread for each direction.
 * open() gets the interface and a stop eventfd before it builds the object, whose constructor
 * starts both threads. Frames from Linux go from read_loop() straight to the sink; those for Linux
 * wait in queue_, guarded by queue_lock_, between send() and write_loop(). The destructor ends
 * both threads before it closes the descriptors they use.
 */
#include "tap_bridge.h"

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace sim::world {

namespace {

// Above any frame of a standard interface, so that an oversized one is seen whole and can be told.
constexpr size_t kReadBuffer = 65536;
// About 0.4 s of the link's full rate of 1 KiB frames.
constexpr size_t kQueueFrames = 512;

}  // namespace

std::unique_ptr<TapBridge> TapBridge::open(const std::string& name, FrameSink sink, std::string& error) {
    if(name.empty() || name.size() >= IFNAMSIZ) {
        error = "an interface name has 1 to 15 characters";
        return nullptr;
    }
    int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if(fd < 0) {
        error = std::string("/dev/net/tun: ") + std::strerror(errno);
        return nullptr;
    }
    // Zeroed, so the copied name, at most 15 of 16 bytes, stays terminated. IFF_NO_PI leaves out
    // the packet information header, so each read and write is a bare Ethernet frame.
    ifreq request{};
    request.ifr_flags = IFF_TAP | IFF_NO_PI;
    std::memcpy(request.ifr_name, name.data(), name.size());
    if(ioctl(fd, TUNSETIFF, &request) < 0) {
        error = name + ": " + std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    int stop_fd = eventfd(0, EFD_CLOEXEC);
    if(stop_fd < 0) {
        error = std::string("eventfd: ") + std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<TapBridge>(new TapBridge(name, fd, stop_fd, std::move(sink)));
}

TapBridge::TapBridge(std::string name, int fd, int stop_fd, FrameSink sink)
    : name_(std::move(name)), fd_(fd), stop_fd_(stop_fd), sink_(std::move(sink)) {
    reader_ = std::thread([this] { read_loop(); });
    writer_ = std::thread([this] { write_loop(); });
}

// The eventfd ends the reader's poll, stopping_ the writer's wait; setting it under the lock keeps
// the wake-up from falling between the writer's check and its sleep. Frames still queued are
// dropped.
TapBridge::~TapBridge() {
    uint64_t one = 1;
    (void)::write(stop_fd_, &one, sizeof one);
    reader_.join();
    {
        std::lock_guard guard(queue_lock_);
        stopping_ = true;
    }
    queued_.notify_one();
    writer_.join();
    ::close(stop_fd_);
    ::close(fd_);
}

void TapBridge::send(std::span<const uint8_t> frame) {
    bool was_empty;
    {
        std::lock_guard guard(queue_lock_);
        if(queue_.size() >= kQueueFrames) return;
        was_empty = queue_.empty();
        queue_.emplace_back(frame.begin(), frame.end());
    }
    // A writer with frames queued looks again before it waits.
    if(was_empty) queued_.notify_one();
}

void TapBridge::write_loop() {
    std::unique_lock guard(queue_lock_);
    for(;;) {
        queued_.wait(guard, [this] { return stopping_ || !queue_.empty(); });
        if(stopping_) return;
        std::vector<uint8_t> frame = std::move(queue_.front());
        queue_.pop_front();
        // Unlocked for the write, which can take long, so send() can go on queueing meanwhile.
        guard.unlock();
        if(::write(fd_, frame.data(), frame.size()) == static_cast<ssize_t>(frame.size())) written_++;
        guard.lock();
    }
}

void TapBridge::read_loop() {
    std::vector<uint8_t> buffer(kReadBuffer);
    pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    for(;;) {
        if(poll(fds, 2, -1) < 0) {
            if(errno == EINTR) continue;
            return;
        }
        // Checked before the frames, so that steady traffic cannot delay the stop.
        if(fds[1].revents != 0) return;
        if(fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return;
        ssize_t n = ::read(fd_, buffer.data(), buffer.size());
        if(n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if(n <= 0) return;
        sink_(std::span(buffer.data(), static_cast<size_t>(n)));
    }
}

}  // namespace sim::world
