#include "board.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <sstream>
#include <thread>

#include "bus.h"
#include "chip.h"
#include "control_server.h"
#include "panel.h"
#include "power_on.h"
#include "sim_cpu.h"
#include "unix_socket.h"

namespace sim {

namespace {

// The host-link cable: one host connection at a time; the UART reads the
// socket only while its receive FIFO has room, and a byte is sent only when
// the socket takes it.
class LinkCable {
public:
    LinkCable(int listen_fd, board::Uart& uart) : listen_fd_(listen_fd), uart_(uart) {
        uart_.set_sink([this](uint8_t byte) { return send(byte); });
        uart_.set_receive_ready([this] {
            std::lock_guard guard(lock_);
            room_.notify_all();
        });
        std::thread([this] { accept_loop(); }).detach();
    }

private:
    bool send(uint8_t byte) {
        int fd = client_.load();
        if(fd < 0) return false;
        ssize_t n = ::send(fd, &byte, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
        if(n == 1) return true;
        if(errno == EAGAIN || errno == EWOULDBLOCK) watch_writable(fd);
        return false;
    }

    // Tells the UART when the socket takes bytes again.
    void watch_writable(int fd) {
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

    void accept_loop() {
        for(;;) {
            int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if(fd < 0) continue;
            int previous = client_.exchange(fd);
            if(previous >= 0) shutdown(previous, SHUT_RDWR);
            uart_.sink_ready();
            std::thread([this, fd] { read_loop(fd); }).detach();
        }
    }

    void read_loop(int fd) {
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

    void deliver(const uint8_t* data, size_t size) {
        while(size > 0) {
            size_t taken = uart_.offer(data, size);
            data += taken;
            size -= taken;
            if(size == 0) break;
            std::unique_lock guard(lock_);
            room_.wait(guard, [this] { return uart_.receive_room() > 0; });
        }
    }

    int listen_fd_;
    board::Uart& uart_;
    std::atomic<int> client_{-1};
    std::atomic<bool> watching_{false};
    std::mutex lock_;
    std::condition_variable room_;
};

board::Level parse_level(const std::string& word, bool* ok) {
    *ok = true;
    if(word == "low") return board::Level::Low;
    if(word == "high") return board::Level::High;
    if(word == "released" || word == "release") return board::Level::Released;
    *ok = false;
    return board::Level::Released;
}

bool parse_kind(const std::string& word, board::GpioKind* kind) {
    if(word == "hp") *kind = board::GpioKind::Hp;
    else if(word == "ulp") *kind = board::GpioKind::Ulp;
    else if(word == "uulp") *kind = board::GpioKind::Uulp;
    else return false;
    return true;
}

}  // namespace

struct Board::Parts {
    board::Chip chip;
    world::FrontPanel panel{chip};
    FILE* log = nullptr;
    int link_fd = -1;
    int control_fd = -1;
    std::unique_ptr<LinkCable> cable;
    std::unique_ptr<ControlServer> control;

    std::string command(const std::string& line);
    std::string pin_command(std::istringstream& words);
};

std::string Board::Parts::command(const std::string& line) {
    std::istringstream words(line);
    std::string verb;
    words >> verb;
    if(verb == "request") {
        std::string word;
        words >> word;
        bool ok = false;
        board::Level level = parse_level(word, &ok);
        if(!ok || level == board::Level::High) return "error request takes low or release";
        chip.gpio.set_external(board::GpioKind::Ulp, board::kRequestLinePin, level);
        return "ok";
    }
    if(verb == "level") return chip.gpio.level(board::GpioKind::Ulp, board::kRequestLinePin) ? "ok 1" : "ok 0";
    if(verb == "pin") return pin_command(words);
    if(world::FrontPanel::handles(verb)) return panel.command(verb, words);
    if(verb == "reset") {
        cpu::request_reset();
        return "ok";
    }
    return "error unknown command: " + verb;
}

std::string Board::Parts::pin_command(std::istringstream& words) {
    std::string kind_word, level_word;
    unsigned pin = 0;
    words >> kind_word >> pin >> level_word;
    board::GpioKind kind;
    bool ok = false;
    board::Level level = parse_level(level_word, &ok);
    if(!words || !parse_kind(kind_word, &kind) || !ok) return "error pin takes hp|ulp|uulp N low|high|released";
    chip.gpio.set_external(kind, pin, level);
    return "ok";
}

Board::Board(const Options& options, FILE* log) : parts_(std::make_unique<Parts>()) {
    Parts& p = *parts_;
    p.log = log;
    p.chip.ulp_uart.set_sink([log](uint8_t byte) {
        std::fputc(byte, log);
        if(byte == '\n') std::fflush(log);
        return true;
    });
    p.link_fd = listen_unix(options.link_path);
    p.control_fd = listen_unix(options.control_path);
    if(p.link_fd < 0) std::fprintf(stderr, "tessarin-sim: %s: %s\n", options.link_path.c_str(), strerror(errno));
    if(p.control_fd < 0) {
        std::fprintf(stderr, "tessarin-sim: %s: %s\n", options.control_path.c_str(), strerror(errno));
    }
    if(!ready()) return;
    p.cable = std::make_unique<LinkCable>(p.link_fd, p.chip.usart0);
    p.control = std::make_unique<ControlServer>(p.control_fd, [this](const std::string& line) {
        return parts_->command(line);
    });
    p.chip.gpio.add_level_listener([this](board::GpioKind kind, unsigned pin, bool high) {
        if(kind == board::GpioKind::Ulp && pin == board::kRequestLinePin) {
            parts_->control->broadcast(high ? "request 1" : "request 0");
        }
    });
}

Board::~Board() = default;

bool Board::ready() const {
    return parts_->link_fd >= 0 && parts_->control_fd >= 0;
}

void Board::power_on() {
    std::fflush(parts_->log);
    power_on_chip();
    cpu::set_external_sources(true);
}

}  // namespace sim
