/*
 * Plays the device for a host link over two stream sockets, a cable for raw bytes and a control
 * socket for text lines. The calling test drives the cable itself, through handshake() and the
 * send and read methods, while a thread answers control commands and tracks the request line. That
 * thread and the test share the command list and the request counters under lock_, and both write
 * to the control socket, one whole line at a time.
 */
#include "fake_device.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "socket_io.h"

namespace tessarin::host::testing {

namespace {

void make_pair(int& a, int& b) {
    int fds[2];
    if(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
    a = fds[0];
    b = fds[1];
}

}  // namespace

FakeDevice::FakeDevice() {
    make_pair(device_cable_, host_cable_);
    make_pair(device_control_, host_control_);
    // Both pairs must exist before the thread starts, as control_loop() reads device_control_ at
    // once.
    control_thread_ = std::thread([this] { control_loop(); });
}

FakeDevice::FakeDevice(int device_cable, int device_control)
    : device_cable_(device_cable), device_control_(device_control) {
    control_thread_ = std::thread([this] { control_loop(); });
}

FakeDevice::~FakeDevice() {
    // Ends the thread's blocking read so that join() can return; the descriptor is closed only
    // after that, so its number cannot be reused under the thread.
    shutdown(device_control_, SHUT_RDWR);
    control_thread_.join();
    close(device_control_);
    if(device_cable_ >= 0) close(device_cable_);
}

void FakeDevice::control_write(const std::string& line) {
    std::lock_guard guard(control_write_lock_);
    std::string text = line + "\n";
    tessarin::write_all(device_control_, text.data(), text.size());
}

// As the simulated board does: a level change is broadcast before the command's answer.
void FakeDevice::control_loop() {
    tessarin::read_lines(device_control_, [this](const std::string& line) {
        bool was_low, now_low;
        {
            std::lock_guard guard(lock_);
            commands_.push_back(line);
            was_low = host_low_;
            if(line == "request low") host_low_ = true;
            if(line == "request release") host_low_ = false;
            now_low = host_low_;
            // Only a change from high to low counts; a second `request low` while the line is low
            // adds nothing.
            if(now_low && !was_low) host_requests_++;
            changed_.notify_all();
        }
        // lock_ is free again here, so a blocked write cannot hold up commands() or
        // wait_host_request().
        if(now_low != was_low) control_write(now_low ? "request 0" : "request 1");
        bool known = line == "request low" || line == "request release" || line == "reset";
        control_write(known ? "ok" : "error unknown command");
    });
}

void FakeDevice::pulse() {
    control_write("request 0");
    control_write("request 1");
}

bool FakeDevice::wait_host_request(std::chrono::milliseconds timeout) {
    std::unique_lock guard(lock_);
    if(!changed_.wait_for(guard, timeout, [this] { return host_requests_ > requests_seen_; })) return false;
    // Marks all pulls so far as seen: two pulls before one call give a single true.
    requests_seen_ = host_requests_;
    return true;
}

std::vector<std::string> FakeDevice::commands() const {
    std::lock_guard guard(lock_);
    return commands_;
}

bool FakeDevice::read_byte(uint8_t& byte, std::chrono::milliseconds timeout) {
    pollfd poller{device_cable_, POLLIN, 0};
    if(poll(&poller, 1, static_cast<int>(timeout.count())) <= 0) return false;
    return recv(device_cable_, &byte, 1, 0) == 1;
}

// The device's own steps: send, look at one byte at most, wait the interval.
bool FakeDevice::handshake(const DeviceHandshake& how) {
    using Clock = std::chrono::steady_clock;
    struct Phase {
        uint8_t leader;
        std::chrono::milliseconds interval;
        bool repeat;
    };
    // Phase 1 repeats its leader at each interval; phase 2 sends once and then only looks for the
    // answer every 1 ms.
    const Phase phases[] = {{kPhase1Leader, how.leader_interval, true}, {kPhase2Leader, 1ms, false}};
    int phase1_sent = 0;
    for(const Phase& phase : phases) {
        auto start = Clock::now();
        bool sending = true;
        bool first = true;
        for(;;) {
            if(Clock::now() - start > how.phase_timeout) return false;
            if(sending) {
                int copies = first && phase.repeat ? 1 + how.extra_leaders : 1;
                if(phase.leader == kPhase2Leader && !how.answer_phase2) copies = 0;
                // Counts rounds, not bytes: with extra_leaders 7 the first round sends 8 bytes and
                // uses up one of phase1_sends.
                if(phase.repeat && phase1_sent++ >= how.phase1_sends) copies = 0;
                for(int i = 0; i < copies; i++) send_bytes(std::span(&phase.leader, 1));
                sending = phase.repeat;
                first = false;
            }
            uint8_t byte;
            // A byte other than the leader is read and dropped, one per round.
            if(read_byte(byte, 0ms) && byte == phase.leader) break;
            std::this_thread::sleep_for(phase.interval);
        }
    }
    // Reception starts afresh: the host must have stayed quiet meanwhile.
    return cable_quiet(how.quiet_after);
}

void FakeDevice::send_bytes(std::span<const uint8_t> bytes) {
    tessarin::write_all(device_cable_, bytes.data(), bytes.size());
}

void FakeDevice::send_frame(uint8_t channel, std::span<const uint8_t> payload) {
    RawFrame raw = encode_frame(channel, payload);
    send_bytes(raw);
}

void FakeDevice::send_ready(uint8_t channel) {
    send_frame(kMetaChannel, ready_message(channel));
}

std::optional<RawFrame> FakeDevice::read_frame(std::chrono::milliseconds timeout) {
    RawFrame raw{};
    size_t filled = 0;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while(filled < raw.size()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd poller{device_cable_, POLLIN, 0};
        // A negative timeout would make poll() wait without end, hence the check on `left` first.
        if(left.count() <= 0 || poll(&poller, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
        ssize_t n = recv(device_cable_, raw.data() + filled, raw.size() - filled, 0);
        if(n <= 0) return std::nullopt;
        filled += static_cast<size_t>(n);
    }
    return raw;
}

bool FakeDevice::cable_quiet(std::chrono::milliseconds time) {
    pollfd poller{device_cable_, POLLIN, 0};
    // Zero means the time ran out; incoming bytes, a closed peer or an error all give false.
    return poll(&poller, 1, static_cast<int>(time.count())) == 0;
}

void FakeDevice::close_cable() {
    close(device_cable_);
    // Keeps the destructor from closing the same number twice.
    device_cable_ = -1;
}

}  // namespace tessarin::host::testing
