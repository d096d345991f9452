// Device to host: the UART's transmitted characters into the host's buffer,
// and from there into the socket, as fast as the host reads.
#include <sys/socket.h>

#include <cerrno>
#include <utility>

#include "link_cable.h"

namespace sim::world {

namespace {

// At most this much goes to the socket in one call, so that the buffer
// makes room as the host reads rather than only once all of it has gone.
constexpr size_t kWriteChunk = LinkCable::kHostBufferSize / 4;

}  // namespace

// On the processor: takes what fits; without a host nothing does.
size_t LinkCable::take_from_device(const uint8_t* data, size_t size, bool idle) {
    if(!connected_.load()) return 0;
    size_t taken = to_host_bytes_.push(data, size);
    if(taken < size) device_refused_.store(true);
    if(wants_writer(size, taken, idle)) wake_writer();
    return taken;
}

// As a host UART driver hands received bytes on a buffer at a time or once
// the line has gone quiet, a sleeping writer is woken for a chunk's worth, at
// the end of a transmission or when the buffer is full. One that polls or
// is busy looks again on its own: the processor's thread never pays for a
// wake-up (as much as 15 µs here) while the device keeps sending.
bool LinkCable::wants_writer(size_t offered, size_t taken, bool idle) const {
    if(writer_.load() != Waiter::Sleeping) return false;
    return idle || taken < offered || to_host_bytes_.size() >= kWriteChunk;
}

// Through the lock, so that the writer is either still to look at the buffer
// or already waiting: the wake-up cannot fall between the two.
void LinkCable::wake_writer() {
    { std::lock_guard guard(to_host_lock_); }
    to_host_.notify_all();
}

// Bytes leave the buffer only once the socket has them, so the buffer's size
// is what the host's end holds besides the socket. They are sent from where
// they lie: the device only ever adds behind them.
void LinkCable::write_loop(const ConnectionPtr& connection) {
    bool wrote = false;
    for(;;) {
        std::span<const uint8_t> chunk;
        {
            std::unique_lock guard(to_host_lock_);
            if(!await_bytes(guard, connection, wrote)) return;
            chunk = to_host_bytes_.front(kWriteChunk);
        }
        bool written = write_all(connection->fd, chunk.data(), chunk.size());
        bool refused = false;
        {
            std::lock_guard guard(to_host_lock_);
            if(!written || current_ != connection) return;
            to_host_bytes_.pop(chunk.size());
            refused = device_refused_.exchange(false);
        }
        if(refused) uart_.sink_ready();
        wrote = true;
    }
}

// With the lock held: waits for bytes to write, polling for a while after a
// write and then asleep; false once `connection` is no longer the host's. A
// writer that is not the host's any more leaves writer_ to the one that is.
bool LinkCable::await_bytes(std::unique_lock<std::mutex>& guard, const ConnectionPtr& connection, bool wrote) {
    auto ready = [&] { return current_ != connection || !to_host_bytes_.empty(); };
    auto just_wrote = [poll = wrote]() mutable { return std::exchange(poll, false); };
    wait_polling(guard, to_host_, writer_, kPollInterval, ready, just_wrote);
    if(current_ != connection) return false;
    writer_ = Waiter::Busy;
    return true;
}

bool LinkCable::write_all(int fd, const uint8_t* data, size_t size) {
    while(size > 0) {
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if(n < 0 && errno == EINTR) continue;
        if(n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace sim::world
