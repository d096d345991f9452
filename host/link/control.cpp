/*
 * Runs commands and events over one stream socket. A reader thread sorts the incoming lines:
 * answers are queued under lock_ and wake command(), other lines go to the event handler. The end
 * of the stream sets closed_, which releases a waiting command and makes later ones fail at once.
 */
#include "control.h"

#include <sys/socket.h>
#include <unistd.h>

#include "socket.h"
#include "socket_io.h"

namespace tessarin::host {

ControlClient::ControlClient(int fd, EventHandler on_event) : fd_(fd), on_event_(std::move(on_event)) {
    reader_ = std::thread([this] { read_loop(); });
}

// Shutdown makes a blocked recv() return so that the join can finish. The descriptor is closed
// only after the join, or its number could be reused while the reader still holds it.
ControlClient::~ControlClient() {
    shutdown(fd_, SHUT_RDWR);
    reader_.join();
    close(fd_);
}

bool ControlClient::is_answer(const std::string& line) {
    return line == "ok" || line.rfind("ok ", 0) == 0 || line == "error" || line.rfind("error ", 0) == 0;
}

std::optional<std::string> ControlClient::command(const std::string& line, std::chrono::milliseconds timeout) {
    std::lock_guard serial(command_lock_);
    {
        std::lock_guard guard(lock_);
        if(closed_) return std::nullopt;
        answers_.clear();  // a late answer to a timed-out command must not pair with this one
    }
    std::string text = line + "\n";
    if(!write_all(fd_, text.data(), text.size())) return std::nullopt;
    std::unique_lock guard(lock_);
    if(!answered_.wait_for(guard, timeout, [this] { return !answers_.empty() || closed_; })) return std::nullopt;
    if(answers_.empty()) return std::nullopt;
    std::string answer = std::move(answers_.front());
    answers_.pop_front();
    return answer;
}

void ControlClient::disconnect() {
    shutdown(fd_, SHUT_RDWR);
}

bool ControlClient::connected() const {
    std::lock_guard guard(lock_);
    return !closed_;
}

void ControlClient::read_loop() {
    read_lines(fd_, [this](const std::string& line) {
        if(is_answer(line)) {
            std::lock_guard guard(lock_);
            answers_.push_back(line);
            answered_.notify_all();
        } else if(on_event_) {
            // Runs without lock_, so the handler may call connected(). A command() from here would
            // time out, since this thread is the one that queues answers.
            on_event_(line);
        }
    });
    std::lock_guard guard(lock_);
    closed_ = true;
    answered_.notify_all();
}

}  // namespace tessarin::host
