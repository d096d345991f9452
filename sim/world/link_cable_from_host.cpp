// Host to device: the socket into the host's buffer, and from there onto the
// line as the UART's receive FIFO makes room.
#include <sys/socket.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "link_cable.h"

namespace sim::world {

namespace {

// Bytes handed to the UART per call; it takes at most a FIFO's worth.
constexpr size_t kOfferChunk = 64;

}  // namespace

void LinkCable::read_loop(const ConnectionPtr& connection) {
    std::vector<uint8_t> chunk(kHostBufferSize);
    for(;;) {
        size_t room;
        {
            std::unique_lock guard(from_host_lock_);
            if(!await_room(guard, connection)) break;
            room = kHostBufferSize - from_host_bytes_.size();
        }
        ssize_t n = recv(connection->fd, chunk.data(), room, 0);
        if(n <= 0) break;
        std::lock_guard guard(from_host_lock_);
        if(current_ != connection) break;
        from_host_bytes_.insert(from_host_bytes_.end(), chunk.begin(), chunk.begin() + n);
        feed_line();
    }
    detach(connection);
}

// With the lock held: waits until half the buffer is free before reading
// again, so that the thread reads once per half buffer rather than once per
// FIFO; false once `connection` is no longer the host's. While the line takes
// the bytes, the reader looks again on its own; once a look finds the line
// standing still, it sleeps until the processor makes room.
bool LinkCable::await_room(std::unique_lock<std::mutex>& guard, const ConnectionPtr& connection) {
    auto ready = [&] { return current_ != connection || from_host_bytes_.size() <= kHostBufferSize / 2; };
    auto line_moves = [&, before = SIZE_MAX]() mutable {
        size_t now = from_host_bytes_.size();
        return std::exchange(before, now) > now;
    };
    wait_polling(guard, from_host_, reader_, kPollInterval, ready, line_moves);
    if(current_ != connection) return false;
    reader_ = Waiter::Busy;
    return true;
}

// With the lock held, from the reader or, once the FIFO has room again, from
// the processor itself.
void LinkCable::feed_line() {
    uint8_t chunk[kOfferChunk];
    while(!from_host_bytes_.empty()) {
        size_t size = std::min(from_host_bytes_.size(), sizeof chunk);
        std::copy_n(from_host_bytes_.begin(), size, chunk);
        size_t taken = uart_.offer(chunk, size);
        from_host_bytes_.erase(from_host_bytes_.begin(), from_host_bytes_.begin() + static_cast<ptrdiff_t>(taken));
        if(taken < size) break;
    }
    if(reader_ == Waiter::Sleeping && from_host_bytes_.size() <= kHostBufferSize / 2) from_host_.notify_all();
}

}  // namespace sim::world
