// Device to host: the UART's transmitted characters into the host's buffer,
// and from there into the socket, as fast as the host reads.
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "link_cable.h"

namespace sim::world {

namespace {

// At most this much goes to the socket in one call, so that the buffer
// makes room as the host reads rather than only once all of it has gone.
constexpr size_t kWriteChunk = LinkCable::kHostBufferSize / 4;

}  // namespace

// On the processor: takes what fits; without a host nothing does. As a host
// UART driver hands received bytes on a buffer at a time or once the line
// has gone quiet, the writer is woken for a chunk's worth or at the end of a
// transmission, not for every few characters of a burst.
size_t LinkCable::take_from_device(const uint8_t* data, size_t size, bool idle) {
    std::lock_guard guard(lock_);
    if(!current_) return 0;
    size_t taken = std::min(size, kHostBufferSize - to_host_bytes_.size());
    to_host_bytes_.insert(to_host_bytes_.end(), data, data + taken);
    if(taken < size) device_refused_ = true;
    if(idle || taken < size || to_host_bytes_.size() >= kWriteChunk) to_host_.notify_all();
    return taken;
}

// Bytes leave the buffer only once the socket has them, so the buffer's size
// is what the host's end holds besides the socket.
void LinkCable::write_loop(const ConnectionPtr& connection) {
    std::vector<uint8_t> chunk;
    for(;;) {
        {
            std::unique_lock guard(lock_);
            to_host_.wait(guard, [&] { return current_ != connection || !to_host_bytes_.empty(); });
            if(current_ != connection) return;
            size_t size = std::min(to_host_bytes_.size(), kWriteChunk);
            chunk.assign(to_host_bytes_.begin(), to_host_bytes_.begin() + static_cast<ptrdiff_t>(size));
        }
        bool written = write_all(connection->fd, chunk.data(), chunk.size());
        bool refused = false;
        {
            std::lock_guard guard(lock_);
            if(!written || current_ != connection) return;
            to_host_bytes_.erase(to_host_bytes_.begin(), to_host_bytes_.begin() + static_cast<ptrdiff_t>(chunk.size()));
            refused = std::exchange(device_refused_, false);
        }
        if(refused) uart_.sink_ready();
    }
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
