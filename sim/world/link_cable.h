// The host-link cable: the UART's lines on the link socket, and the request
// line beside them. One host connection at a time. The host's end buffers as
// a host's UART driver does: what the device sends goes into a buffer of a
// few KiB and from there into the socket, so a host that pauses reading for a
// while does not stall the line, and one that stops reading does, once the
// buffer and the socket are full. What the host sends is read from the socket
// into a buffer of the same size and goes onto the line only while the
// UART's receive FIFO has room (that is CTS). A new connection starts with
// both buffers empty: no byte of an earlier host reaches it, nor the device.
// The request line (open-drain, wired-AND, idle high) is driven and read
// through the control socket, which hears of every change.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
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

    // Each direction's buffer at the host's end.
    static constexpr size_t kHostBufferSize = 4096;
    // What the socket itself holds on top, at most (the kernel rounds it up).
    static constexpr int kSocketSendBuffer = 2048;

private:
    // One accepted host; its socket closes when neither direction uses it any more.
    struct Connection {
        explicit Connection(int socket) : fd(socket) {}
        ~Connection();
        const int fd;
    };
    using ConnectionPtr = std::shared_ptr<Connection>;

    void accept_loop();
    void attach(const ConnectionPtr& connection);
    void detach(const ConnectionPtr& connection);
    std::string request(std::istringstream& words);
    std::string level() const;

    // Device to host (link_cable_to_host.cpp).
    size_t take_from_device(const uint8_t* data, size_t size, bool idle);
    void write_loop(const ConnectionPtr& connection);
    bool write_all(int fd, const uint8_t* data, size_t size);

    // Host to device (link_cable_from_host.cpp).
    void read_loop(const ConnectionPtr& connection);
    void feed_line();

    board::Chip& chip_;
    int listen_fd_;
    board::Uart& uart_;
    std::mutex lock_;
    std::condition_variable to_host_;    // bytes for the host, or a new connection
    std::condition_variable from_host_;  // room for the host's bytes, or a new connection
    ConnectionPtr current_;              // guarded by lock_, like everything below
    std::deque<uint8_t> to_host_bytes_;
    std::deque<uint8_t> from_host_bytes_;
    bool device_refused_ = false;  // the UART holds its line until the buffer has room
};

}  // namespace sim::world
