// Stream-socket helpers shared by the simulated device's sockets and the host
// side: whole writes, and the line protocol of the control socket.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <string>

namespace tessarin {

// False once the peer is gone.
inline bool write_all(int fd, const void* data, size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while(size > 0) {
        ssize_t n = send(fd, bytes, size, MSG_NOSIGNAL);
        if(n < 0 && errno == EINTR) continue;
        if(n <= 0) return false;
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Reads until the peer closes the socket, handing over every non-empty line
// without its line end (LF or CR LF).
template<typename OnLine>
void read_lines(int fd, OnLine on_line) {
    std::string pending;
    char chunk[512];
    for(;;) {
        ssize_t n = recv(fd, chunk, sizeof(chunk), 0);
        if(n <= 0) return;
        pending.append(chunk, static_cast<size_t>(n));
        for(size_t end; (end = pending.find('\n')) != std::string::npos;) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if(!line.empty() && line.back() == '\r') line.pop_back();
            if(!line.empty()) on_line(line);
        }
    }
}

}  // namespace tessarin
