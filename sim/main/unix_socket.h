// Listening Unix stream sockets for the simulated device's cables.
#pragma once

#include <string>

namespace sim {

// Binds and listens at `path` (replacing a stale socket file); -1 on failure, with errno.
int listen_unix(const std::string& path);
// Writes all of `size` bytes unless the peer is gone; false then.
bool write_all(int fd, const void* data, size_t size);

}  // namespace sim
