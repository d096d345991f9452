// Unix stream sockets, as the simulated device offers its cable and control line.
#pragma once

#include <cstddef>
#include <string>

namespace tessarin::host {

// A connected socket; throws std::system_error naming the path on failure.
int connect_unix(const std::string& path);
// False once the peer is gone.
bool write_all(int fd, const void* data, size_t size);

}  // namespace tessarin::host
