// The device's control socket: one answer line per command, and event lines
// at any time in between.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tessarin::host {

class ControlClient {
public:
    // Every event line ("request 0", ...), on the client's reader thread.
    using EventHandler = std::function<void(const std::string& line)>;

    // Takes ownership of a connected socket.
    ControlClient(int fd, EventHandler on_event);
    ~ControlClient();
    ControlClient(const ControlClient&) = delete;
    ControlClient& operator=(const ControlClient&) = delete;

    // The answer line ("ok", "ok VALUE", "error WHY"); nothing if the device
    // is gone or does not answer in time.
    std::optional<std::string> command(const std::string& line,
                                       std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));
    bool connected() const;
    // Ends the connection: waiting and later commands get no answer.
    void disconnect();

    static bool is_answer(const std::string& line);

private:
    void read_loop();

    int fd_;
    EventHandler on_event_;
    std::mutex command_lock_;  // one command in flight, so answers pair with commands
    mutable std::mutex lock_;
    std::condition_variable answered_;
    std::deque<std::string> answers_;
    bool closed_ = false;
    std::thread reader_;
};

}  // namespace tessarin::host
