// The firmware's own main, booted on the simulated chip with two test services
// and two hooks: the start-up log, in order, on the log UART.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "chip.h"
#include "power_on.h"
#include "ram.h"
#include "sim_cpu.h"
#include "startup_apps.h"

extern "C" int firmware_main(void);

namespace {

int log_fd = -1;

// Runs the firmware from main in a child process; returns what the log UART sent.
std::string boot_log() {
    int fds[2];
    if(pipe(fds) != 0) return "pipe failed";
    pid_t child = fork();
    if(child == 0) {
        close(fds[0]);
        log_fd = fds[1];
        sim::ram::snapshot();
        sim::board::Chip chip;
        chip.ulp_uart.set_sink([](uint8_t byte) { return write(log_fd, &byte, 1) == 1; });
        sim::cpu::Options options;
        options.halt = sim::cpu::HaltAction::Exit;
        sim::cpu::reset(options);
        sim::power_on_chip();
        firmware_main();
        _exit(4);
    }
    close(fds[1]);
    std::string text;
    char chunk[4096];
    for(ssize_t n; (n = read(fds[0], chunk, sizeof(chunk))) > 0;) text.append(chunk, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if(!WIFEXITED(status) || WEXITSTATUS(status) != 0) text += "\n[exit status " + std::to_string(status) + "]";
    return text;
}

// Each log line without its time stamp and colours: "[I][Tag] message".
std::vector<std::string> lines_of(const std::string& text) {
    const std::string reset = " \x1b[0m";
    std::vector<std::string> lines;
    for(size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        std::string line = text.substr(start, end - start);
        size_t level = line.find("m[");
        size_t message = line.find(reset);
        if(level == std::string::npos || message == std::string::npos || message < level) continue;
        lines.push_back(line.substr(level + 1, message - level - 1) + " " + line.substr(message + reset.size()));
    }
    return lines;
}

}  // namespace

extern "C" void startup_test_finished(void) {
    _exit(0);
}

TEST(Startup, ServicesStartInTableOrderThenTheHooksRunInTheInitThread) {
    std::string text = boot_log();
    std::vector<std::string> lines = lines_of(text);
    // The services run as soon as the Init thread blocks: after the hooks' lines
    // only when a hook waits. Their order among the hooks is not fixed, so they
    // are checked apart.
    std::vector<std::string> startup;
    std::vector<std::string> services;
    for(const std::string& line : lines) {
        (line.find(" runs as ") != std::string::npos ? services : startup).push_back(line);
    }
    EXPECT_EQ(startup, (std::vector<std::string>{
                           "[I][SvcStartup] Starting 2 services",
                           "[D][SvcStartup] Starting service TestSvcA",
                           "[D][SvcStartup] Starting service TestSvcB",
                           "[I][SvcStartup] Running 2 startup hooks",
                           "[I][StartupTest] hook 1 in Init",
                           "[I][StartupTest] hook 2 in Init",
                       }))
        << text;
    EXPECT_EQ(services, (std::vector<std::string>{
                            "[I][StartupTest] TestSvcA runs as test_a",
                            "[I][StartupTest] TestSvcB runs as test_b",
                        }))
        << text;
}
