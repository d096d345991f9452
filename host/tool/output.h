// Lines printed from the link's threads and the main thread alike.
#pragma once

#include <mutex>

namespace tessarin::host::tool {

// Held while printing, so that lines never interleave.
std::mutex& output_lock();

}  // namespace tessarin::host::tool
