/*
 * Opens a listening Unix stream socket at a path and returns its descriptor, or -1 with errno set.
 */
#include "unix_socket.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace sim {

int listen_unix(const std::string& path) {
    sockaddr_un address{};
    // An equal size is refused too, because the terminating zero needs a byte.
    if(path.size() >= sizeof(address.sun_path)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    // A socket file left by an earlier run would make bind fail.
    std::filesystem::remove(path, ignored);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if(fd < 0) return -1;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(fd, 4) != 0) {
        // close() may change errno, which the caller prints.
        int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}


}  // namespace sim
