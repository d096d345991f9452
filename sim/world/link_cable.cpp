#include "link_cable.h"

#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "pin_level.h"

namespace sim::world {

LinkCable::LinkCable(board::Chip& chip, int listen_fd, EventSink events)
    : chip_(chip), listen_fd_(listen_fd), uart_(chip.usart0) {
    uart_.set_sink([this](uint8_t byte) { return send(byte); });
    uart_.set_receive_ready([this] {
        std::lock_guard guard(lock_);
        room_.notify_all();
    });
    std::thread([this] { accept_loop(); }).detach();
    chip_.gpio.add_level_listener([events](board::GpioKind kind, unsigned pin, bool high) {
        if(kind == board::GpioKind::Ulp && pin == board::kRequestLinePin) events(high ? "request 1" : "request 0");
    });
}

void LinkCable::register_verbs(VerbTable& table) {
    table.add("request", "low|release: the host drives the request line low, or lets go of it",
              [this](std::istringstream& words) { return request(words); });
    table.add("level", ": the request line's level now, 0 or 1", [this](std::istringstream&) { return level(); });
}

std::string LinkCable::request(std::istringstream& words) {
    std::string word;
    words >> word;
    std::optional<board::Level> level = parse_level(word);
    if(!level || *level == board::Level::High) return "error request takes low or release";
    chip_.gpio.set_external(board::GpioKind::Ulp, board::kRequestLinePin, *level);
    return "ok";
}

std::string LinkCable::level() const {
    return chip_.gpio.level(board::GpioKind::Ulp, board::kRequestLinePin) ? "ok 1" : "ok 0";
}

bool LinkCable::send(uint8_t byte) {
    int fd = client_.load();
    if(fd < 0) return false;
    ssize_t n = ::send(fd, &byte, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
    if(n == 1) return true;
    if(errno == EAGAIN || errno == EWOULDBLOCK) watch_writable(fd);
    return false;
}

// Tells the UART when the socket takes bytes again.
void LinkCable::watch_writable(int fd) {
    if(watching_.exchange(true)) return;
    std::thread([this, fd] {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(fd, &set);
        select(fd + 1, nullptr, &set, nullptr, nullptr);
        watching_ = false;
        uart_.sink_ready();
    }).detach();
}

void LinkCable::accept_loop() {
    for(;;) {
        int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if(fd < 0) continue;
        int previous = client_.exchange(fd);
        if(previous >= 0) shutdown(previous, SHUT_RDWR);
        uart_.sink_ready();
        std::thread([this, fd] { read_loop(fd); }).detach();
    }
}

void LinkCable::read_loop(int fd) {
    uint8_t chunk[256];
    for(;;) {
        ssize_t n = recv(fd, chunk, sizeof(chunk), 0);
        if(n <= 0) break;
        deliver(chunk, static_cast<size_t>(n));
    }
    int expected = fd;
    client_.compare_exchange_strong(expected, -1);
    close(fd);
}

void LinkCable::deliver(const uint8_t* data, size_t size) {
    while(size > 0) {
        size_t taken = uart_.offer(data, size);
        data += taken;
        size -= taken;
        if(size == 0) break;
        std::unique_lock guard(lock_);
        room_.wait(guard, [this] { return uart_.receive_room() > 0; });
    }
}

}  // namespace sim::world
