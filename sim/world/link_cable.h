// The host-link cable: the UART's lines on the link socket, and the request
// line beside them. One host connection at a time; the UART reads the socket
// only while its receive FIFO has room, and a byte is sent only when the
// socket takes it. The request line (open-drain, wired-AND, idle high) is
// driven and read through the control socket, which hears of every change.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "chip.h"
#include "verb_table.h"

namespace sim::world {

class LinkCable {
public:
    // `listen_fd`: the link socket, listening. Request-line changes go to `events`.
    LinkCable(board::Chip& chip, int listen_fd, EventSink events);
    LinkCable(const LinkCable&) = delete;
    LinkCable& operator=(const LinkCable&) = delete;

    // request, level.
    void register_verbs(VerbTable& table);

private:
    bool send(uint8_t byte);
    void watch_writable(int fd);
    void accept_loop();
    void read_loop(int fd);
    void deliver(const uint8_t* data, size_t size);
    std::string request(std::istringstream& words);
    std::string level() const;

    board::Chip& chip_;
    int listen_fd_;
    board::Uart& uart_;
    std::atomic<int> client_{-1};
    std::atomic<bool> watching_{false};
    std::mutex lock_;
    std::condition_variable room_;
};

}  // namespace sim::world
