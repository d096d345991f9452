/*
 * Opens a stream connection to a Unix socket path and hands the descriptor to the caller, who then
 * owns it and must close it.
 */
#include "socket.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace tessarin::host {

int connect_unix(const std::string& path) {
    sockaddr_un address{};
    // The copy below includes the terminating zero, so a path exactly as long as sun_path is
    // refused too.
    if(path.size() >= sizeof(address.sun_path)) throw std::system_error(ENAMETOOLONG, std::generic_category(), path);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if(fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        // close may overwrite errno, so the reason connect failed is saved first.
        int error = errno;
        close(fd);
        throw std::system_error(error, std::generic_category(), path);
    }
    return fd;
}


}  // namespace tessarin::host
