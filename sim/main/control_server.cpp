/*
 * Answers line commands from several clients at once, with one detached thread accepting
 * connections and another for each client. A command's answer goes only to its sender, while
 * broadcast() writes to every client in the list. The lock covers the list and all writes, so
 * lines do not mix; the handler runs outside it and may therefore cause a broadcast itself.
 */
#include "control_server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "socket_io.h"

namespace sim {

ControlServer::ControlServer(int listen_fd, CommandHandler handler)
    : listen_fd_(listen_fd), handler_(std::move(handler)) {
    std::thread([this] { accept_loop(); }).detach();
}

void ControlServer::accept_loop() {
    for(;;) {
        int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if(fd < 0) continue;
        {
            std::lock_guard guard(lock_);
            clients_.push_back(fd);
        }
        std::thread([this, fd] { serve(fd); }).detach();
    }
}

void ControlServer::serve(int fd) {
    tessarin::read_lines(fd, [this, fd](const std::string& line) {
        std::string answer = handler_(line) + "\n";
        std::lock_guard guard(lock_);
        tessarin::write_all(fd, answer.data(), answer.size());
    });
    drop(fd);
}

void ControlServer::drop(int fd) {
    // Removal and close share the lock, so broadcast() cannot write to a descriptor number that
    // has been closed and reused.
    std::lock_guard guard(lock_);
    clients_.erase(std::remove(clients_.begin(), clients_.end(), fd), clients_.end());
    close(fd);
}

void ControlServer::broadcast(const std::string& line) {
    std::string text = line + "\n";
    std::lock_guard guard(lock_);
    for(int fd : clients_) tessarin::write_all(fd, text.data(), text.size());
}

}  // namespace sim
