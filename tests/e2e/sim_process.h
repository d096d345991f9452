// tessarin-sim as a separate process, on sockets and a state folder of its own,
// for tests that drive it from outside as the host controller does.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace e2e {

struct SimOptions {
    bool virtual_time = false;
    bool exit_on_crash = true;
};

class SimProcess {
public:
    explicit SimProcess(SimOptions options = {});
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    const std::string& link_path() const { return link_; }
    const std::string& control_path() const { return control_; }
    // Everything the log UART has sent so far.
    std::string log() const;
    // Waits until `text` occurs `count` times in the log; false after `timeout`.
    bool wait_for_log(const std::string& text, size_t count = 1,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // The process still runs.
    bool running();
    // SIGKILL, as a power loss in the middle of anything, then the program again on the same state folder.
    void kill_and_restart();
    // Its exit status once it has exited, or -1 when it still runs after `timeout`
    // (or ended by a signal).
    int wait_for_exit(std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    void start();

    SimOptions options_;
    std::filesystem::path dir_;
    std::string link_;
    std::string control_;
    std::string log_path_;
    pid_t pid_ = -1;
    int status_ = -1;  // once reaped
};

// A connection to the control socket: commands with their answers, and the
// events the simulator sends on its own.
class Control {
public:
    explicit Control(const std::string& path);
    ~Control();
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;

    // Sends one command; returns its answer ("ok ...", "error ..."), events
    // received meanwhile are kept for next_event().
    std::string command(const std::string& line);
    // The next event line, or "" after `timeout`.
    std::string next_event(std::chrono::milliseconds timeout = std::chrono::seconds(5));

private:
    std::string read_line(std::chrono::milliseconds timeout);
    int fd_ = -1;
    std::string pending_;
    std::vector<std::string> events_;
};

struct CommandOutput {
    std::string text;  // standard output (the command line may redirect standard error into it)
    int status = -1;   // exit status, -1 when the command did not exit normally
};

// Runs a shell command line to its end.
CommandOutput run_command(const std::string& command);

// Counts the occurrences of `text` in `haystack`.
size_t count_of(const std::string& haystack, const std::string& text);

}  // namespace e2e
