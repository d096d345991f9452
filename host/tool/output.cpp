/*
 * Provides the one mutex shared by printing code in different threads.
 */
#include "output.h"

namespace tessarin::host::tool {

std::mutex& output_lock() {
    static std::mutex lock;
    return lock;
}

}  // namespace tessarin::host::tool
