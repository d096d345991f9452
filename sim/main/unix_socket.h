// Listening Unix stream sockets for the simulated device's cables.
#pragma once

#include <string>

namespace sim {

// Binds and listens at `path` (replacing a stale socket file); -1 on failure, with errno.
int listen_unix(const std::string& path);

}  // namespace sim
