#include "terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "cli.h"
#include "raw_mode.h"

namespace tessarin::host::cli {

namespace {

using Clock = std::chrono::steady_clock;

// What wakes the session's loop besides a key, one byte each through a pipe
// (a signal handler may only write).
constexpr char kWakeDeviceDisconnect = 'D';
constexpr char kWakeLinkLost = 'L';
constexpr const char* kHint = "Connected to the device's command line. Escape key: Ctrl+]";

int wake_write_fd = -1;

void on_signal(int signal) {
    const int saved_errno = errno;
    const char byte = static_cast<char>(signal);
    if(wake_write_fd >= 0) [[maybe_unused]] auto ignored = write(wake_write_fd, &byte, 1);
    errno = saved_errno;
}

void wake(char reason) {
    if(wake_write_fd >= 0) [[maybe_unused]] auto ignored = write(wake_write_fd, &reason, 1);
}

bool write_all(int fd, const uint8_t* data, size_t size) {
    while(size > 0) {
        ssize_t written = write(fd, data, size);
        if(written < 0 && errno == EINTR) continue;
        if(written <= 0) return false;
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

void install_signal_handlers(struct sigaction* previous) {
    struct sigaction action{};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    const int signals[] = {SIGINT, SIGTERM, SIGHUP};
    for(size_t i = 0; i < std::size(signals); i++) sigaction(signals[i], &action, &previous[i]);
    // Signals a caller may have blocked (the tool blocks some for sigwait) must reach the handler.
    sigset_t set;
    sigemptyset(&set);
    for(int signal : signals) sigaddset(&set, signal);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void restore_signal_handlers(const struct sigaction* previous) {
    const int signals[] = {SIGINT, SIGTERM, SIGHUP};
    for(size_t i = 0; i < std::size(signals); i++) sigaction(signals[i], &previous[i], nullptr);
}

void say(const std::string& text, bool raw) {
    std::string line = text + (raw ? "\r\n" : "\n");
    write_all(STDERR_FILENO, reinterpret_cast<const uint8_t*>(line.data()), line.size());
}

}  // namespace

enum class End { Escape, DeviceDisconnect, InputEnded, Signal, LinkLost, Error };

struct Terminal::State {
    int wake_read = -1;
    int wake_write = -1;
    std::atomic<bool> device_disconnected{false};
    std::atomic<Clock::rep> last_output{0};
    std::atomic<uint64_t> malformed{0};
    int signal = 0;
    std::string error;
};

Terminal::Terminal(Link& link) : link_(link), state_(std::make_unique<State>()) {
    int fds[2];
    if(pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    state_->wake_read = fds[0];
    state_->wake_write = fds[1];
    wake_write_fd = fds[1];
    State* state = state_.get();
    link_.open(kChannel, [state](uint8_t, std::vector<uint8_t> bytes) {
        auto message = decode(bytes);
        if(!message) {
            state->malformed++;
            return;
        }
        if(message->type == MessageType::Data) {
            write_all(STDOUT_FILENO, message->payload.data(), message->payload.size());
            state->last_output = Clock::now().time_since_epoch().count();
        } else if(message->type == MessageType::Disconnect && !state->device_disconnected.exchange(true)) {
            wake(kWakeDeviceDisconnect);
        }
    }, Link::Delivery::Frames);
    link_.set_listener([](const LinkEvent& event) {
        if(event.kind == LinkEvent::Kind::State && event.state == LinkState::Disconnected) wake(kWakeLinkLost);
    });
}

Terminal::~Terminal() {
    // The link's threads outlive the terminal: no handler may touch its state once it is gone.
    link_.close(kChannel);
    link_.set_listener({});
    wake_write_fd = -1;
    close(state_->wake_read);
    close(state_->wake_write);
}

namespace {

struct Session {
    Link& link;
    const TerminalOptions& options;
    bool announced;
    bool keyboard;  // standard input is a terminal: its end and the escape key end the session
    bool input_open = true;
    Clock::time_point input_ended{};

    bool send(const std::vector<uint8_t>& message) {
        size_t sent = announced ? link.send(kChannel, message, options.send_timeout)
                                : link.send_unchecked(kChannel, message, options.send_timeout);
        return sent == message.size();
    }

    bool send_keys(const uint8_t* keys, size_t size) {
        for(const auto& message : encode_data_messages(std::span(keys, size))) {
            if(!send(message)) return false;
        }
        return true;
    }
};

// A device that asked for this handshake has just started and announces its
// channels after it; one synchronised with an earlier host never repeats them,
// and waiting for that would only delay the greeting.
bool announced(Link& link, const TerminalOptions& options) {
    if(link.stats().device_requests == 0) return link.peer_ready(kChannel);
    return link.wait_peer_ready(kChannel, options.announce_wait);
}

// After input that is not a terminal has ended, the device may go on talking
// until it has been quiet for the linger time: what is left of it, if anything.
std::optional<int> linger_left_ms(const Session& session, const Terminal::State& state) {
    auto last = Clock::time_point(Clock::duration(state.last_output.load()));
    auto quiet_from = std::max(last, session.input_ended);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(quiet_from + session.options.linger - Clock::now());
    if(left.count() <= 0) return std::nullopt;
    return static_cast<int>(left.count());
}

std::optional<End> wake_reason(Terminal::State& state) {
    char reason = 0;
    if(read(state.wake_read, &reason, 1) != 1) return std::nullopt;
    if(reason == kWakeDeviceDisconnect) return End::DeviceDisconnect;
    if(reason == kWakeLinkLost) return End::LinkLost;
    state.signal = reason;
    return End::Signal;
}

// Sends what standard input has up to the escape key; how the session ends, if it does.
std::optional<End> forward_input(Session& session) {
    uint8_t keys[256];
    ssize_t got = read(STDIN_FILENO, keys, sizeof keys);
    if(got < 0 && (errno == EINTR || errno == EAGAIN)) return std::nullopt;
    if(got <= 0) {
        session.input_open = false;
        session.input_ended = Clock::now();
        if(session.keyboard) return End::InputEnded;
        return std::nullopt;
    }
    size_t size = static_cast<size_t>(got);
    const uint8_t* escape = session.keyboard ? std::find(keys, keys + size, kEscapeKey) : keys + size;
    if(!session.send_keys(keys, static_cast<size_t>(escape - keys))) return End::LinkLost;
    if(escape != keys + size) return End::Escape;
    return std::nullopt;
}

End serve(Session& session, Terminal::State& state) {
    for(;;) {
        int timeout_ms = -1;
        if(!session.input_open) {
            std::optional<int> left = linger_left_ms(session, state);
            if(!left) return End::InputEnded;
            timeout_ms = *left;
        }
        pollfd fds[2] = {{state.wake_read, POLLIN, 0}, {session.input_open ? STDIN_FILENO : -1, POLLIN, 0}};
        int ready = poll(fds, 2, timeout_ms);
        if(ready < 0 && errno == EINTR) continue;
        if(ready < 0) {
            state.error = std::string("poll: ") + std::strerror(errno);
            return End::Error;
        }
        if(fds[0].revents & POLLIN) {
            if(std::optional<End> end = wake_reason(state)) return *end;
        }
        if(fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            if(std::optional<End> end = forward_input(session)) return *end;
        }
    }
}

}  // namespace

int Terminal::run(const TerminalOptions& options) {
    struct sigaction previous[3];
    install_signal_handlers(previous);
    End end = End::Error;
    bool raw = false;
    try {
        RawMode mode(STDIN_FILENO);
        raw = mode.active();
        Session session{link_, options, announced(link_, options), isatty(STDIN_FILENO) != 0};
        say(kHint, raw);
        // A host that went without a word (killed) left its shell open on the
        // device, which would ignore the Spawn: close it first.
        if(!session.send(encode_disconnect()) || !session.send(encode_spawn())) {
            state_->error = "the device did not take the Disconnect and Spawn messages: link " + std::string(state_name(link_.state()));
            throw std::runtime_error(state_->error);
        }
        end = serve(session, *state_);
        // Whoever ends the session but the device tells the device, so that its shell ends too.
        if(end != End::DeviceDisconnect && end != End::LinkLost && link_.state() == LinkState::Synced) {
            link_.send_unchecked(kChannel, encode_disconnect(), 1000ms);
        }
        // Nothing the device still sends may reach the screen after the session's last words.
        link_.close(kChannel);
    } catch(const std::exception& error) {
        end = End::Error;
        if(state_->error.empty()) state_->error = error.what();
    }
    RawMode::restore();
    restore_signal_handlers(previous);
    switch(end) {
    case End::Escape: say("\nConnection closed.", false); return 0;
    case End::DeviceDisconnect: say("\nThe device closed the command line.", false); return 0;
    case End::InputEnded: return 0;
    case End::Signal:
        say(std::string("\nInterrupted by signal ") + std::to_string(state_->signal) + ".", false);
        return 128 + state_->signal;
    case End::LinkLost:
        say(std::string("\ntessarin-host: link lost: ") + state_name(link_.state()) + " " + link_.last_error(), false);
        return 1;
    case End::Error: break;
    }
    say("\ntessarin-host: " + (state_->error.empty() ? std::string("terminal failed") : state_->error), false);
    return 1;
}

}  // namespace tessarin::host::cli
