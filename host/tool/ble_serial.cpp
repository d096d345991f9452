/*
 * Relays standard input to a phone as Updates of Tx, and the phone's writes to Rx to standard
 * output. The directions run on different threads: step() polls in the main loop, while
 * on_phone_write() runs on the link's delivery thread and passes on the time of the last write
 * through an atomic. One Update is outstanding at a time, and input stays unread until it is
 * answered. The loop ends on a stop signal, on a failure, or once input has ended and the phone
 * has been quiet for the linger time.
 */
#include "ble_serial.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <vector>

#include "ble_channel.h"
#include "output.h"
#include "session.h"
#include "stop_signals.h"

namespace tessarin::host::tool {

namespace {

using Clock = std::chrono::steady_clock;

struct Stream {
    explicit Stream(const BleSerialOptions& chosen) : options(chosen) {}
    const BleSerialOptions& options;
    BleChannel* channel = nullptr;
    std::atomic<Clock::rep> last_write{0};
    bool input_open = true;
    Clock::time_point input_ended{};
    std::optional<ble::Frame> awaiting;  // the Update whose response has not come yet
    Clock::time_point deadline{};
};

// The open service's Rx to standard output; every value is taken, whichever
// service it went to, or the phone's write would never complete.
void on_phone_write(Stream& stream, BleChannel& channel, ble::Service service, const std::vector<ble::Value>& values) {
    for(const ble::Value& value : values) {
        if(service == stream.options.service && value.index == ble::uart::kRx) {
            std::lock_guard guard(output_lock());
            std::fwrite(value.bytes.data(), 1, value.bytes.size(), stdout);
            std::fflush(stdout);
        } else {
            std::lock_guard guard(output_lock());
            std::fprintf(stderr, "tessarin-host: the phone wrote %zu bytes to %s, not the service open\n",
                         value.bytes.size(), ble::service_info(service).name);
        }
        // One response per value: a write carrying two values is answered twice. The output lock
        // is released by now, so a slow send does not hold up other output.
        channel.send(ble::update_response(service, value.index));
    }
    stream.last_write = Clock::now().time_since_epoch().count();
}

// What is left of the linger time, once input has ended and nothing waits for an answer.
int linger_left_ms(const Stream& stream) {
    auto last = Clock::time_point(Clock::duration(stream.last_write.load()));
    // Counted from the later of the two: with a linger of 1000 ms, input ending at 10.0 s and a
    // write at 10.6 s, the session lasts until 11.6 s.
    auto left = std::max(last, stream.input_ended) + stream.options.linger - Clock::now();
    return static_cast<int>(std::max<int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count(), 0));
}

// -1 to wait for ever.
int poll_timeout_ms(const Stream& stream) {
    if(stream.awaiting) {
        // Rounded up, so that poll does not return just short of the deadline: 0.4 ms left waits 1
        // ms, where cutting it to 0 would make the loop spin.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(stream.deadline - Clock::now()).count();
        return static_cast<int>(std::max<int64_t>(left, 0));
    }
    return stream.input_open ? -1 : linger_left_ms(stream);
}

// One capacity's worth of standard input as an Update of Tx; false once input has ended.
bool send_input(Stream& stream) {
    std::vector<uint8_t> bytes(ble::service_info(stream.options.service).capacity[ble::uart::kTx]);
    ssize_t got = read(STDIN_FILENO, bytes.data(), bytes.size());
    if(got < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if(got <= 0) {
        stream.input_open = false;
        stream.input_ended = Clock::now();
        // Still true, as false stands for a failed send and ends the session with an error; from
        // here poll_timeout_ms() counts the linger time.
        return true;
    }
    bytes.resize(static_cast<size_t>(got));
    const ble::Value tx[] = {{ble::uart::kTx, std::move(bytes)}};
    ble::Frame update = ble::service_request(stream.options.service, ble::ServiceCommand::Update, tx);
    if(!stream.channel->send(update)) return false;
    stream.awaiting = std::move(update);
    // Kept for the loop to check rather than waited out in exchange(), which would block and leave
    // a stop signal unnoticed for up to kBleAnswerTimeout.
    stream.deadline = Clock::now() + kBleAnswerTimeout;
    return true;
}

enum class Step { Go, Done, Failed };

Step take_response(Stream& stream) {
    // A deadline of now takes only what has arrived; this comes before the timeout test, so a
    // response already queued still counts.
    if(stream.awaiting && stream.channel->response_to(*stream.awaiting, Clock::now())) stream.awaiting.reset();
    if(stream.awaiting && Clock::now() >= stream.deadline) {
        stream.channel->no_answer(*stream.awaiting);
        return Step::Failed;
    }
    return Step::Go;
}

Step step(Stream& stream, int signal_fd) {
    const bool reading = stream.input_open && !stream.awaiting;
    pollfd fds[] = {{signal_fd, POLLIN, 0},
                    {stream.channel->response_fd(), POLLIN, 0},
                    {reading ? STDIN_FILENO : -1, POLLIN, 0}};
    const int timeout = poll_timeout_ms(stream);
    if(!stream.awaiting && !stream.input_open && timeout == 0) return Step::Done;
    if(poll(fds, std::size(fds), timeout) < 0 && errno != EINTR) return Step::Failed;
    if(fds[0].revents) return Step::Done;
    if(take_response(stream) == Step::Failed) return Step::Failed;
    if(fds[2].revents && !send_input(stream)) return Step::Failed;
    return Step::Go;
}

}  // namespace

int run_ble_serial(const Arguments& args, const BleSerialOptions& options) {
    const int signal_fd = stop_signal_fd();
    // Declared before the channel, whose callback refers to it, so that it is destroyed later.
    Stream stream(options);
    auto link = open_link(args);
    BleChannel channel(*link, args, [&stream](BleChannel& on, ble::Service service, const auto& values) {
        on_phone_write(stream, on, service, values);
    });
    stream.channel = &channel;
    if(!synchronise(*link, args)) return 1;
    if(isatty(STDIN_FILENO)) {
        std::lock_guard guard(output_lock());
        std::fprintf(stderr, "%s open: what the phone writes comes here, what you type goes to it; Ctrl+D ends\n",
                     ble::service_info(options.service).name);
    }
    Step next = Step::Go;
    while(next == Step::Go) next = step(stream, signal_fd);
    close(signal_fd);
    return next == Step::Done ? 0 : 1;
}

}  // namespace tessarin::host::tool
