// The link's throughput in real time, end to end: tessarin-sim runs as its own
// process and the host side of the link (host/link) drives it, as the host
// controller would. Printed as a share of the line rate (11,250,000 baud, 8N1,
// 1024-byte frames): host to device, device to host, and both at once.
//
// Host to device: status-light commands, one frame each, which the device
// checks, hands to the light service and applies. Once the socket's buffer
// ahead of the device is full, each send returns as the device takes a
// frame: counted from the first quarter of the frames on.
//
// Device to host: the remote command line, typing `echo` with a long word, a
// line ahead of the device (more would overflow its input stream). Every
// Data message carries at most 63 terminal bytes and every frame is 1024
// bytes on the line, so the device's own link machinery (the command line's
// pipe, the link's transmit frame, the µDMA and the UART) sends frame after
// frame: counted on their arrival, from the first frame after the start to
// the last.
//
// Each run starts a device of its own; the figures are the median of RUNS
// runs (5 unless told), with their range, as a real-time figure on a shared
// machine moves from run to run.
//
// Usage: link_throughput BIN_DIR [FRAMES [RUNS]]
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli.h"
#include "lights.h"
#include "link.h"
#include "socket.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tessarin::host::Link;

constexpr double kLineBytesPerSecond = 11'250'000 / 10.0;
constexpr double kFrameBytes = 1024;
constexpr const char* kPrompt = "917>: ";
constexpr auto kTimeout = 20s;

double share(size_t frames, Clock::duration took) {
    double seconds = std::chrono::duration<double>(took).count();
    return frames * kFrameBytes / seconds / kLineBytesPerSecond;
}

class Device {
public:
    explicit Device(const std::string& bin_dir) {
        char pattern[] = "/tmp/link-throughput-XXXXXX";
        dir_ = mkdtemp(pattern);
        link_ = dir_ + "/link.sock";
        control_ = dir_ + "/control.sock";
        pid_ = fork();
        if(pid_ == 0) {
            std::string program = bin_dir + "/tessarin-sim";
            std::string state = dir_ + "/state";
            std::string log = dir_ + "/device.log";
            execl(program.c_str(), program.c_str(), "--state", state.c_str(), "--link", link_.c_str(), "--control",
                  control_.c_str(), "--log", log.c_str(), nullptr);
            _exit(127);
        }
        auto deadline = Clock::now() + kTimeout;
        while(!std::filesystem::exists(control_) && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    }
    ~Device() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        std::filesystem::remove_all(dir_);
    }
    const std::string& link() const { return link_; }
    const std::string& control() const { return control_; }
    std::string log() const {
        std::string text;
        if(FILE* file = std::fopen((dir_ + "/device.log").c_str(), "r")) {
            char chunk[4096];
            while(size_t n = std::fread(chunk, 1, sizeof chunk, file)) text.append(chunk, n);
            std::fclose(file);
        }
        return text;
    }

private:
    std::string dir_;
    std::string link_;
    std::string control_;
    pid_t pid_ = -1;
};

// The remote command line's side of the host: its output, its prompts and the
// frames that carried them.
class CommandLine {
public:
    explicit CommandLine(Link& link) : link_(link) {
        link_.open(tessarin::host::cli::kChannel, [this](uint8_t, std::vector<uint8_t> message) { take(message); });
    }

    bool open() {
        if(!link_.wait_peer_ready(tessarin::host::cli::kChannel, kTimeout)) return false;
        if(link_.send(tessarin::host::cli::kChannel, tessarin::host::cli::encode_spawn(), kTimeout) == 0) return false;
        return wait_prompts(1);
    }

    bool type(const std::string& text) {
        std::span bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
        for(const auto& message : tessarin::host::cli::encode_data_messages(bytes)) {
            if(link_.send(tessarin::host::cli::kChannel, message, kTimeout) == 0) return false;
        }
        return true;
    }

    size_t prompts() {
        std::lock_guard guard(lock_);
        return prompts_;
    }

    bool wait_prompts(size_t count) {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, kTimeout, [&] { return prompts_ >= count; });
    }

    // Frames that came since `since`, and when the first and the last of them came.
    struct Burst {
        size_t frames = 0;
        Clock::time_point first;
        Clock::time_point last;
    };
    Burst burst_since(Clock::time_point since) {
        std::lock_guard guard(lock_);
        Burst burst;
        for(Clock::time_point at : arrivals_) {
            if(at < since) continue;
            if(burst.frames++ == 0) burst.first = at;
            burst.last = at;
        }
        return burst;
    }

private:
    void take(const std::vector<uint8_t>& message) {
        auto decoded = tessarin::host::cli::decode(message);
        std::lock_guard guard(lock_);
        arrivals_.push_back(Clock::now());
        if(!decoded) return;
        tail_.append(decoded->payload.begin(), decoded->payload.end());
        for(size_t at = tail_.find(kPrompt); at != std::string::npos; at = tail_.find(kPrompt)) {
            prompts_++;
            tail_.erase(0, at + std::string(kPrompt).size());
        }
        if(tail_.size() > 64) tail_.erase(0, tail_.size() - 64);
        changed_.notify_all();
    }

    Link& link_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::string tail_;
    size_t prompts_ = 0;
    std::vector<Clock::time_point> arrivals_;
};

// The host's typing goes ahead of its light commands: a person at the
// command line should not wait behind a stream of lights, and the device's
// output, which the typing feeds, should not either.
class TypingFirst {
public:
    void begin() {
        std::lock_guard guard(lock_);
        typing_ = true;
    }
    void end() {
        {
            std::lock_guard guard(lock_);
            typing_ = false;
        }
        idle_.notify_all();
    }
    void wait_idle() {
        std::unique_lock guard(lock_);
        idle_.wait(guard, [this] { return !typing_; });
    }

private:
    std::mutex lock_;
    std::condition_variable idle_;
    bool typing_ = false;
};

// Host to device: `frames` status-light commands; the share of the line rate.
double to_device(Link& link, size_t frames, TypingFirst* typing = nullptr) {
    const auto command = tessarin::host::lights::set_brightness(0.5f);
    const size_t settled = frames / 4;
    Clock::time_point from = Clock::now();
    for(size_t i = 0; i < frames; i++) {
        if(typing) typing->wait_idle();
        if(link.send(tessarin::host::lights::kChannel, command, kTimeout) == 0) return 0;
        if(i + 1 == settled) from = Clock::now();
    }
    return share(frames - settled, Clock::now() - from);
}

// Every frame the host hands to the cable, and when.
class SentFrames {
public:
    explicit SentFrames(Link& link) {
        link.set_trace([this](const tessarin::host::FrameTrace& trace) {
            if(trace.direction != tessarin::host::Direction::Tx) return;
            std::lock_guard guard(lock_);
            sent_.push_back(Clock::now());
        });
    }
    size_t between(Clock::time_point from, Clock::time_point to) {
        std::lock_guard guard(lock_);
        return static_cast<size_t>(std::count_if(sent_.begin(), sent_.end(),
                                                 [&](Clock::time_point at) { return at >= from && at < to; }));
    }

private:
    std::mutex lock_;
    std::vector<Clock::time_point> sent_;
};

// The command line's input stream on the device holds 252 bytes: a line typed
// ahead must fit it whole, or its end is dropped while the shell still runs the
// line before, and the shell waits for a line that never ends.
constexpr size_t kInputStream = 252;

// Device to host: echo lines typed one ahead until at least `frames` frames have come.
CommandLine::Burst to_host(CommandLine& cli, size_t frames, TypingFirst* typing = nullptr) {
    const std::string line = "echo " + std::string(kInputStream - 6, 'x') + "\r";
    const auto start = Clock::now();
    size_t typed = 0;
    const size_t base = cli.prompts();
    while(cli.burst_since(start).frames < frames) {
        if(!cli.wait_prompts(base + (typed > 1 ? typed - 1 : 0))) return {};
        if(typing) typing->begin();
        bool sent = cli.type(line);
        if(typing) typing->end();
        if(!sent) return {};
        typed++;
    }
    cli.wait_prompts(base + typed);
    return cli.burst_since(start);
}

double share_of(const CommandLine::Burst& burst) {
    return burst.frames < 2 ? 0 : share(burst.frames - 1, burst.last - burst.first);
}

// One run's four shares: host to device, device to host, both at once to the
// device and to the host.
using Shares = std::array<double, 4>;

// A fresh device for every run; none when it does not come up.
std::optional<Shares> run_once(const std::string& bin_dir, size_t frames) {
    Device device(bin_dir);
    // A small send buffer, so that what the host types into the command line
    // while it also sends light commands waits behind a few frames, not hundreds.
    int cable = tessarin::host::connect_unix(device.link());
    const int send_buffer = 8192;
    setsockopt(cable, SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof send_buffer);
    auto link = std::make_unique<Link>(cable, tessarin::host::connect_unix(device.control()));
    CommandLine cli(*link);
    SentFrames sent(*link);
    if(!link->sync(kTimeout) || !link->wait_peer_ready(tessarin::host::lights::kChannel, kTimeout) || !cli.open()) {
        std::fprintf(stderr, "link_throughput: the device did not come up: %s\n", link->last_error().c_str());
        return std::nullopt;
    }
    Shares shares{};
    shares[0] = to_device(*link, frames);
    shares[1] = share_of(to_host(cli, frames));
    // At once: the command line's typing shares the host's side with the light
    // commands, ahead of them, so host to device counts every frame the host sent meanwhile.
    // The socket then holds as few light commands ahead of the typing as it
    // can: the line typed ahead covers a few frames of the device's output, and
    // typing that waited behind more would leave the device with nothing to send.
    const int least_send_buffer = 1;
    setsockopt(cable, SOL_SOCKET, SO_SNDBUF, &least_send_buffer, sizeof least_send_buffer);
    TypingFirst typing;
    std::thread sender([&] { to_device(*link, 2 * frames, &typing); });
    CommandLine::Burst burst = to_host(cli, frames, &typing);
    shares[3] = share_of(burst);
    shares[2] = share(sent.between(burst.first, burst.last), burst.last - burst.first);
    sender.join();
    std::string log = device.log();
    for(const char* trouble : {"dropped", "Other side has died", "Corrupted", "[CRASH]"}) {
        size_t at = log.find(trouble);
        if(at == std::string::npos) continue;
        size_t begin = log.rfind('\n', at) + 1;
        std::printf("device log: %s\n", log.substr(begin, log.find('\n', at) - begin).c_str());
    }
    return shares;
}

std::string summary(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    char text[64];
    std::snprintf(text, sizeof text, "%.3f (%.3f to %.3f)", values[values.size() / 2], values.front(), values.back());
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if(argc < 2) {
        std::fprintf(stderr, "usage: link_throughput BIN_DIR [FRAMES [RUNS]]\n");
        return 2;
    }
    const size_t frames = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 2000;
    const size_t runs = std::max<size_t>(1, argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 5);
    std::array<std::vector<double>, 4> figures;
    for(size_t run = 0; run < runs; run++) {
        std::optional<Shares> shares = run_once(argv[1], frames);
        if(!shares) return 1;
        std::printf("link throughput, run %zu: host to device %.3f, device to host %.3f, both at once %.3f and %.3f\n",
                    run + 1, (*shares)[0], (*shares)[1], (*shares)[2], (*shares)[3]);
        for(size_t i = 0; i < figures.size(); i++) figures[i].push_back((*shares)[i]);
    }
    std::printf("link throughput in real time, %zu frames each way, share of the 11,250,000-baud line rate, median of %zu "
                "runs (range): host to device %s, device to host %s, both at once %s and %s\n",
                frames, runs, summary(figures[0]).c_str(), summary(figures[1]).c_str(), summary(figures[2]).c_str(),
                summary(figures[3]).c_str());
    return 0;
}
