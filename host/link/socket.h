// Unix stream sockets, as the simulated device offers its cable and control line.
#pragma once

#include <cstddef>
#include <string>

#include "socket_io.h"

namespace tessarin::host {

// A connected socket; throws std::system_error naming the path on failure.
int connect_unix(const std::string& path);

}  // namespace tessarin::host
