/*
 * Runs the simulator as a child process, with its sockets, state and log in a temporary directory
 * of its own, and drives it over a Unix socket. Starting forks, executes the program and polls the
 * control socket until it takes a connection. What the device did is read back from the log file
 * by polling. On the control connection, lines that begin with ok or error are answers to
 * commands; other lines that arrive while an answer is awaited are queued as events.
 */
#include "sim_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace e2e {

namespace {

using Clock = std::chrono::steady_clock;

std::filesystem::path make_temp_dir() {
    // mkdtemp writes the final name over the X characters, so it needs a string it may change. If
    // it fails the result is an empty path.
    std::string pattern = (std::filesystem::temp_directory_path() / "tessarin-e2e-XXXXXX").string();
    char* made = mkdtemp(pattern.data());
    return made ? std::filesystem::path(made) : std::filesystem::path();
}

int connect_unix(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies one byte less than the field holds; the zeroed structure supplies the terminator.
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool accepts(const std::string& path) {
    int fd = connect_unix(path);
    if(fd < 0) return false;
    close(fd);
    return true;
}

bool is_answer(const std::string& line) {
    return line.rfind("ok", 0) == 0 || line.rfind("error", 0) == 0;
}

}  // namespace

SimProcess::SimProcess(SimOptions options) : options_(options), dir_(make_temp_dir()) {
    link_ = (dir_ / "link.sock").string();
    control_ = (dir_ / "control.sock").string();
    log_path_ = (dir_ / "log.txt").string();
    start();
}

void SimProcess::kill_and_restart() {
    if(pid_ > 0) {
        // SIGKILL gives the program no chance to save anything on its way out. The wait makes sure
        // it is gone before its successor takes over the same state directory and socket paths.
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    start();
}

void SimProcess::start() {
    std::vector<std::string> args = {TESSARIN_SIM_PROGRAM, "--state", (dir_ / "state").string(), "--link", link_,
                                     "--control", control_, "--log", log_path_};
    if(options_.virtual_time) args.push_back("--virtual-time");
    if(options_.exit_on_crash) args.push_back("--exit-on-crash");
    pid_ = fork();
    if(pid_ == 0) {
        std::vector<char*> argv;
        for(std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only if execv fails. _exit keeps the child from running the test program's exit
        // handlers and from flushing its copied output buffers.
        _exit(127);
    }
    // Ready once the control socket takes a connection: the cable's listens by then too.
    // (A socket's file appears before it listens.)
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while(Clock::now() < deadline && !accepts(control_)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

SimProcess::~SimProcess() {
    if(pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    // The error_code form does not throw on a file system error, which matters in a destructor.
    std::error_code error;
    std::filesystem::remove_all(dir_, error);
}

std::string SimProcess::log() const {
    std::ifstream file(log_path_, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

bool SimProcess::wait_for_log(const std::string& text, size_t count, std::chrono::milliseconds timeout) const {
    auto deadline = Clock::now() + timeout;
    for(;;) {
        // Counts over the whole log, not just what was added since the call. The log is checked
        // before the clock, so a zero timeout still looks once.
        if(count_of(log(), text) >= count) return true;
        if(Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool SimProcess::running() {
    if(pid_ <= 0) return false;
    int status = 0;
    pid_t reaped = waitpid(pid_, &status, WNOHANG);
    if(reaped == 0) return true;
    if(reaped == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        // Once reaped, the pid may be given to another process, so it is forgotten and neither the
        // destructor nor a restart can signal it.
        pid_ = -1;
    }
    return false;
}

int SimProcess::wait_for_exit(std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    while(running()) {
        // A timeout gives -1, and so does a death by signal, through running().
        if(Clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
}

Control::Control(const std::string& path) : fd_(connect_unix(path)) {}

Control::~Control() {
    if(fd_ >= 0) close(fd_);
}

std::string Control::command(const std::string& line) {
    std::string text = line + "\n";
    // MSG_NOSIGNAL turns a closed connection into an error answer instead of a SIGPIPE that would
    // end the test program.
    if(fd_ < 0 || send(fd_, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) {
        return "error not connected";
    }
    for(;;) {
        // Each line gets its own 5 seconds, so events that keep coming extend the wait. An empty
        // reply means a timeout or a closed connection.
        std::string reply = read_line(std::chrono::seconds(5));
        if(reply.empty() || is_answer(reply)) return reply;
        events_.push_back(reply);
    }
}

std::string Control::next_event(std::chrono::milliseconds timeout) {
    // Events set aside by command() come first, oldest first, and without waiting.
    if(events_.empty()) {
        std::string line = read_line(timeout);
        if(line.empty() || is_answer(line)) return "";
        return line;
    }
    std::string event = events_.front();
    events_.erase(events_.begin());
    return event;
}

std::string Control::read_line(std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    for(;;) {
        // Bytes after the newline stay for the next call: "ok 2\nke" returns "ok 2" and keeps
        // "ke". Looking here first hands out a buffered line even when no time is left.
        size_t end = pending_.find('\n');
        if(end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if(fd_ < 0 || left.count() <= 0) return "";
        pollfd ready{fd_, POLLIN, 0};
        // A timeout or an interrupted poll goes round again, where the deadline decides.
        if(poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
        char chunk[512];
        ssize_t n = recv(fd_, chunk, sizeof(chunk), 0);
        if(n <= 0) return "";
        pending_.append(chunk, static_cast<size_t>(n));
    }
}

CommandOutput run_command(const std::string& command) {
    CommandOutput output;
    FILE* pipe = popen(command.c_str(), "r");
    if(!pipe) return output;
    char chunk[4096];
    for(size_t n; (n = fread(chunk, 1, sizeof(chunk), pipe)) > 0;) output.text.append(chunk, n);
    // Waits for the command to end. Only standard output was captured, so callers who want errors
    // too add 2>&1.
    int status = pclose(pipe);
    output.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return output;
}

size_t count_of(const std::string& haystack, const std::string& text) {
    size_t count = 0;
    // Matches do not overlap: "aa" is found once in "aaa", because the search resumes after the
    // whole match.
    for(size_t at = haystack.find(text); at != std::string::npos; at = haystack.find(text, at + text.size())) count++;
    return count;
}

}  // namespace e2e
