// The link's threads from start to stop; every call goes to its part.
#include "link_i.h"

#include <sys/socket.h>
#include <unistd.h>

#include "socket.h"

namespace tessarin::host {

// The initialiser list completes before any thread starts, as they all run on this object. The
// control client is created first so that the threads below find control_ set; its own reader may
// therefore call on_control_event() before those threads exist.
Link::Core::Core(int cable_fd, int control_fd, LinkOptions options) : options_(options), cable_fd_(cable_fd), joiner_(options.max_message) {
    control_ = std::make_unique<ControlClient>(control_fd, [this](const std::string& line) { on_control_event(line); });
    reader_ = std::thread([this] { read_loop(); });
    worker_ = std::thread([this] { work_loop(); });
    deliverer_ = std::thread([this] { deliver_loop(); });
}

// Wakes everything that may be blocked, joins the threads, and only then releases what they use.
Link::Core::~Core() {
    {
        // Setting the flag under the lock keeps a thread from missing the wake-up between testing
        // its condition and going to sleep.
        std::lock_guard guard(lock_);
        stopping_ = true;
        changed_.notify_all();
    }
    shutdown(cable_fd_, SHUT_RDWR);  // unblocks the reader and any writer held by flow control
    control_->disconnect();         // and a command waiting for its answer
    worker_.join();
    reader_.join();
    deliverer_.join();
    // Joins the control reader, whose callback runs on this Core, while the members it touches
    // still exist. It cannot go earlier, because the joined threads may still have been using
    // control_.
    control_.reset();
    ::close(cable_fd_);
}

Link::Link(int cable_fd, int control_fd, LinkOptions options)
    : core_(std::make_unique<Core>(cable_fd, control_fd, options)) {}

std::unique_ptr<Link> Link::connect(const std::string& cable_path, const std::string& control_path,
                                    LinkOptions options) {
    // The control socket first: a device request while we connect the cable must not be missed.
    int control_fd = connect_unix(control_path);
    int cable_fd = -1;
    // No Link owns the control socket yet, so a failed cable connection has to close it here
    // before the exception goes on to the caller.
    try {
        cable_fd = connect_unix(cable_path);
    } catch(...) {
        ::close(control_fd);
        throw;
    }
    // From here the Core owns both descriptors and closes them when the Link is destroyed.
    return std::make_unique<Link>(cable_fd, control_fd, options);
}

// Defined here because unique_ptr needs the complete Core to delete it, and link.h only declares
// that type. Destroying the Link blocks until its threads have been joined.
Link::~Link() = default;

// The threads start in the constructor, so frames can pass before a hook is set.
void Link::set_trace(TraceHook hook) {
    core_->set_trace(std::move(hook));
}

void Link::set_listener(Listener listener) {
    core_->set_listener(std::move(listener));
}

void Link::open(uint8_t channel, Handler handler, Delivery delivery) {
    core_->open(channel, std::move(handler), delivery);
}

void Link::close(uint8_t channel) {
    core_->close(channel);
}

bool Link::sync(std::chrono::milliseconds timeout) {
    return core_->sync(timeout);
}

bool Link::resync(std::chrono::milliseconds timeout) {
    return core_->resync(timeout);
}

bool Link::wait_state(LinkState state, std::chrono::milliseconds timeout) {
    return core_->wait_state(state, timeout);
}

bool Link::reset_device() {
    return core_->reset_device();
}

LinkState Link::state() const {
    return core_->state();
}

LinkStats Link::stats() const {
    return core_->stats();
}

std::string Link::last_error() const {
    return core_->last_error();
}

bool Link::peer_ready(uint8_t channel) const {
    return core_->peer_ready(channel);
}

bool Link::wait_peer_ready(uint8_t channel, std::chrono::milliseconds timeout) {
    return core_->wait_peer_ready(channel, timeout);
}

std::bitset<kDataChannelCount> Link::peer_channels() const {
    return core_->peer_channels();
}

// The last argument selects whether the device's announcement is required: true here, false in
// send_unchecked(). Both share one path otherwise, so a change to the sending in send_message()
// affects both.
size_t Link::send(uint8_t channel, std::span<const uint8_t> message, std::chrono::milliseconds timeout) {
    return core_->send_message(channel, message, timeout, true);
}

size_t Link::send_unchecked(uint8_t channel, std::span<const uint8_t> message, std::chrono::milliseconds timeout) {
    return core_->send_message(channel, message, timeout, false);
}

// An empty result means that no message was handed over within the timeout; callers must test it
// before use.
std::optional<std::vector<uint8_t>> Link::receive(uint8_t channel, std::chrono::milliseconds timeout) {
    return core_->receive(channel, timeout);
}

// Bypasses encode_frame(), so a wrong size or check value reaches the device as given.
bool Link::send_raw_frame(const RawFrame& frame, std::chrono::milliseconds timeout) {
    return core_->send_raw_frame(frame, timeout);
}

void Link::stop_reading() {
    core_->stop_reading();
}

void Link::pause_reading(std::chrono::milliseconds length) {
    core_->pause_reading(length);
}

}  // namespace tessarin::host
