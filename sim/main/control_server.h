// The control socket: a line protocol for everything that is not UART data
// (see README). Every client gets every event line.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

class ControlServer {
public:
    // Answers one command line: "ok", "ok <value>" or "error <why>".
    using CommandHandler = std::function<std::string(const std::string& line)>;

    ControlServer(int listen_fd, CommandHandler handler);
    // Sends an event line to every connected client.
    void broadcast(const std::string& line);

private:
    void accept_loop();
    void serve(int fd);
    void drop(int fd);

    int listen_fd_;
    CommandHandler handler_;
    std::mutex lock_;
    std::vector<int> clients_;
};

}  // namespace sim
