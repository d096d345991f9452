#include "link_cable.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <utility>

#include "pin_level.h"

namespace sim::world {

namespace {

// How long the processor's thread spins for a lock that a host thread holds
// for a moment (at most a buffer's copy) before it sleeps on it.
constexpr auto kLockSpin = std::chrono::microseconds(20);

// A sleep on a lock costs the processor's thread a host wake-up, tens of µs
// here and far more on a busy host, while the line stands still.
std::unique_lock<std::mutex> lock_on_processor(std::mutex& mutex) {
    std::unique_lock guard(mutex, std::try_to_lock);
    auto until = std::chrono::steady_clock::now() + kLockSpin;
    while(!guard.owns_lock() && std::chrono::steady_clock::now() < until) guard.try_lock();
    if(!guard.owns_lock()) guard.lock();
    return guard;
}

}  // namespace

LinkCable::LinkCable(board::Chip& chip, int listen_fd, EventSink events)
    : chip_(chip), listen_fd_(listen_fd), uart_(chip.usart0) {
    uart_.set_bulk_sink(
        [this](const uint8_t* data, size_t size, bool idle) { return take_from_device(data, size, idle); });
    uart_.set_receive_ready([this] {
        std::unique_lock guard = lock_on_processor(from_host_lock_);
        feed_line();
    });
    std::thread([this] { accept_loop(); }).detach();
    chip_.gpio.add_level_listener([events](board::GpioKind kind, unsigned pin, bool high) {
        if(kind == board::GpioKind::Ulp && pin == board::kRequestLinePin) events(high ? "request 1" : "request 0");
    });
}

LinkCable::Connection::~Connection() {
    close(fd);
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

void LinkCable::accept_loop() {
    for(;;) {
        int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if(fd < 0) continue;
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSocketSendBuffer, sizeof kSocketSendBuffer);
        auto connection = std::make_shared<Connection>(fd);
        attach(connection);
        std::thread([this, connection] { read_loop(connection); }).detach();
        std::thread([this, connection] { write_loop(connection); }).detach();
    }
}

// The new host takes the cable over with empty buffers; the earlier one's
// threads find they are no longer current and stop, dropping what they hold.
// The line is let go before the earlier host hears the end of its stream, so
// that by then the device may send to the new one.
void LinkCable::attach(const ConnectionPtr& connection) {
    ConnectionPtr previous;
    {
        std::scoped_lock guard(to_host_lock_, from_host_lock_);
        previous = std::exchange(current_, connection);
        connected_.store(true);
        to_host_bytes_.clear();
        from_host_bytes_.clear();
        device_refused_.store(false);
    }
    uart_.sink_ready();
    if(previous) shutdown(previous->fd, SHUT_RDWR);
    to_host_.notify_all();
    from_host_.notify_all();
}

// What the device sent for a host that has gone goes nowhere, and its line
// holds until the next host; what the host sent before it went still goes
// onto the line, as a host's driver sends its buffer out before it closes.
void LinkCable::detach(const ConnectionPtr& connection) {
    {
        std::scoped_lock guard(to_host_lock_, from_host_lock_);
        if(current_ != connection) return;
        current_.reset();
        connected_.store(false);
        to_host_bytes_.clear();
    }
    shutdown(connection->fd, SHUT_RDWR);
    to_host_.notify_all();
    from_host_.notify_all();
}

}  // namespace sim::world
