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

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "byte_ring.h"
#include "chip.h"
#include "polling_wait.h"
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
    // While bytes keep moving, the cable's threads look again this often (about
    // half a chunk's time on the line) instead of being woken: waking a
    // sleeping thread costs the processor's thread more than a character time.
    static constexpr std::chrono::microseconds kPollInterval{500};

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
    bool wants_writer(size_t offered, size_t taken, bool idle) const;
    void wake_writer();
    void write_loop(const ConnectionPtr& connection);
    bool await_bytes(std::unique_lock<std::mutex>& guard, const ConnectionPtr& connection, bool wrote);
    bool write_all(int fd, const uint8_t* data, size_t size);

    // Host to device (link_cable_from_host.cpp).
    void read_loop(const ConnectionPtr& connection);
    bool await_room(std::unique_lock<std::mutex>& guard, const ConnectionPtr& connection);
    void feed_line();

    board::Chip& chip_;
    int listen_fd_;
    board::Uart& uart_;
    // One lock per direction, so that neither waits for the other; a
    // change of host takes both.
    std::mutex to_host_lock_;
    std::mutex from_host_lock_;
    std::condition_variable to_host_;    // bytes for the host, or a new connection
    std::condition_variable from_host_;  // room for the host's bytes, or a new connection
    ConnectionPtr current_;              // guarded by both locks
    // The processor's side of the way to the host takes no lock: it pushes
    // into the buffer, and asks for the writer only when it waits for that.
    std::atomic<bool> connected_{false};  // current_ is set
    ByteRing<kHostBufferSize> to_host_bytes_;  // cleared and taken from under to_host_lock_
    std::atomic<bool> device_refused_{false};  // the UART holds its line until the buffer has room
    std::atomic<Waiter> writer_{Waiter::Busy};  // set under to_host_lock_
    // Guarded by from_host_lock_.
    std::deque<uint8_t> from_host_bytes_;
    std::atomic<Waiter> reader_{Waiter::Busy};
};

}  // namespace sim::world
