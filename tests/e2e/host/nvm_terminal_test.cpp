// nvm_test from tessarin-host terminal, as a factory operator scripts it,
// and the store after tessarin-sim is killed in the middle of its writes.
// The store starts after the Wi-Fi service, so these need the whole firmware.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <functional>
#include <thread>

#include "sim_process.h"

namespace {

using namespace std::chrono_literals;

// tessarin-host terminal with its standard input and output on pipes: a
// line is typed once the device has prompted again, as a person waits for it
// (the device's shell drops what is typed ahead beyond its input buffer).
class Terminal {
public:
    explicit Terminal(const e2e::SimProcess& sim) {
        // A tool that ended with the device (a kill) makes typing fail, not the test.
        std::signal(SIGPIPE, SIG_IGN);
        int to_tool[2], from_tool[2];
        if(pipe(to_tool) != 0 || pipe(from_tool) != 0) return;
        pid_ = fork();
        if(pid_ == 0) {
            dup2(to_tool[0], 0);
            dup2(from_tool[1], 1);
            dup2(from_tool[1], 2);
            close(to_tool[1]);
            close(from_tool[0]);
            execl(TESSARIN_HOST_PROGRAM, TESSARIN_HOST_PROGRAM, "--timeout", "30000", "--link", sim.link_path().c_str(),
                  "--control", sim.control_path().c_str(), "terminal", "--wait", "3000", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(to_tool[0]);
        close(from_tool[1]);
        in_ = to_tool[1];
        out_ = from_tool[0];
    }
    ~Terminal() {
        close(in_);
        read_until([](const std::string&) { return false; }, 10s);
        close(out_);
        waitpid(pid_, nullptr, 0);
    }

    // Types `line` and Enter.
    bool type(const std::string& line) {
        std::string keys = line + "\r";
        return write(in_, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
    }
    // Types `line` and Enter, then waits for the next prompt; what came back meanwhile.
    std::string enter(const std::string& line) {
        size_t from = shown_.size();
        if(!type(line)) return "";
        read_until([&](const std::string& shown) { return shown.find(">: ", from + line.size()) != std::string::npos; }, 60s);
        return shown_.substr(from);
    }
    bool wait_for(const std::string& text) {
        return read_until([&](const std::string& shown) { return shown.find(text) != std::string::npos; }, 60s);
    }
    const std::string& shown() const { return shown_; }

private:
    bool read_until(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while(!done(shown_)) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if(left.count() <= 0) return false;
            pollfd readable{out_, POLLIN, 0};
            if(poll(&readable, 1, static_cast<int>(left.count())) <= 0) return false;
            char chunk[4096];
            ssize_t got = read(out_, chunk, sizeof(chunk));
            if(got <= 0) return false;
            shown_.append(chunk, static_cast<size_t>(got));
        }
        return true;
    }

    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string shown_;
};

std::string hex_of(uint8_t byte, size_t count) {
    char digits[3];
    std::snprintf(digits, sizeof(digits), "%02X", byte);
    std::string hex;
    for(size_t i = 0; i < count; i++) hex += digits;
    return hex;
}

class NvmTerminal : public testing::Test {
protected:
    void TearDown() override {
        if(HasFailure()) std::fprintf(stderr, "device log:\n%s\n", sim.log().c_str());
    }
    e2e::SimProcess sim;
};

TEST_F(NvmTerminal, AnOperatorWritesReadsDeletesTestsAndErases) {
    Terminal terminal(sim);
    ASSERT_TRUE(terminal.wait_for("917>: ")) << terminal.shown();
    const std::pair<std::string, std::string> steps[] = {
        {"nvm_test", "| Welcome to nvm test shell! |"},
        {"write 5 0a0b", "Wrote 2 bytes to key 0x5\r\n"},
        {"read 5", "Read 2 bytes: AB\r\n"},
        {"write 5 0a0", "Usage: write <key> <hex data>\r"},
        {"write 5 " + std::string(202, 'a'), "Data too long: 101 > 100\r\n"},
        {"test", "Write/read key 0x10000 OK\r\nDelete key 0x10000 OK\r\nCounter 0x10002 OK\r\n"},
        {"read 65536", "Failed to find key 0x10000\r\n"},
        {"del 5", "Deleted key 0x5\r\n"},
        {"read 5", "Failed to find key 0x5\r\n"},
        {"write 65537 01", "Wrote 1 bytes to key 0x10001\r\n"},
        {"erase", "Erasing nvm storage...\rSuccessfully erased nvm storage\r"},
        {"read 65537", "Failed to find key 0x10001\r\n"},
        {"exit", "917>: "},
    };
    for(const auto& [line, output] : steps) {
        std::string shown = terminal.enter(line);
        EXPECT_NE(shown.find(output), std::string::npos) << line << " showed:\n" << shown;
    }
    EXPECT_NE(terminal.shown().find("nvm_test>: "), std::string::npos);
}

// A power cut in the middle of a write: the chip starts again, and the object is missing (its old state) or whole.
TEST_F(NvmTerminal, APowerCutDuringAWriteRestartsTheChipWithTheObjectOldOrNew) {
    e2e::Control control(sim.control_path());
    {
        Terminal terminal(sim);
        ASSERT_TRUE(terminal.wait_for("917>: ")) << terminal.shown();
        terminal.enter("nvm_test");
        ASSERT_EQ(control.command("power-cut 10"), "ok");
        // No prompt follows: the chip starts again.
        terminal.type("write 9 " + hex_of(0x5A, 100));
        // The request line's events come too.
        std::string event;
        do event = control.next_event(20s);
        while(!event.empty() && event != "power-cut");
        EXPECT_EQ(event, "power-cut");
    }
    Terminal terminal(sim);
    ASSERT_TRUE(terminal.wait_for("917>: ")) << terminal.shown();
    terminal.enter("nvm_test");
    std::string shown = terminal.enter("read 9");
    bool old_value = shown.find("Failed to find key 0x9\r\n") != std::string::npos;
    bool new_value = shown.find("Read 100 bytes: " + hex_of(0x5A, 100) + "\r\n") != std::string::npos;
    EXPECT_TRUE(old_value || new_value) << shown;
    EXPECT_NE(terminal.enter("write 9 01").find("Wrote 1 bytes to key 0x9"), std::string::npos);
}

// Writes in a loop, killed with SIGKILL after a few hundred: every object is
// as its last acknowledged write left it, or as the write that was running.
TEST_F(NvmTerminal, AKillDuringWritesLeavesEveryObjectOldOrNew) {
    constexpr uint32_t kKeys = 4;
    constexpr uint32_t kWrites = 900;
    constexpr size_t kKillAfter = 400;
    // Generation g writes key 1 + g % 4 with 100 bytes of 0x10 + g % 0xF0 (two digits each, as read shows them).
    auto byte_of = [](uint32_t generation) { return static_cast<uint8_t>(0x10 + generation % 0xF0); };
    std::atomic<size_t> written{0};
    std::thread writer([&] {
        Terminal terminal(sim);
        if(!terminal.wait_for("917>: ")) return;
        terminal.enter("nvm_test");
        for(uint32_t g = 0; g < kWrites; g++) {
            std::string shown = terminal.enter("write " + std::to_string(1 + g % kKeys) + " " + hex_of(byte_of(g), 100));
            if(shown.find("Wrote 100 bytes") == std::string::npos) return;
            written++;
        }
    });
    auto deadline = std::chrono::steady_clock::now() + 120s;
    while(written < kKillAfter && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    sim.kill_and_restart();
    size_t acknowledged = written;
    writer.join();
    ASSERT_GE(acknowledged, kKillAfter);
    ASSERT_LT(acknowledged, kWrites) << "the writes ended before the kill";

    Terminal terminal(sim);
    ASSERT_TRUE(terminal.wait_for("917>: ")) << terminal.shown();
    terminal.enter("nvm_test");
    for(uint32_t key = 1; key <= kKeys; key++) terminal.enter("read " + std::to_string(key));
    const std::string shown = terminal.shown();
    size_t at = 0;
    for(uint32_t key = 1; key <= kKeys; key++) {
        // The last acknowledged write of the key, or the one that was running (the next line waits for the prompt).
        uint32_t last = static_cast<uint32_t>(acknowledged - 1);
        while(last % kKeys != key - 1) last--;
        const std::string label = "Read 100 bytes: ";
        size_t found = shown.find(label, at);
        ASSERT_NE(found, std::string::npos) << "key " << key << ":\n" << shown;
        std::string digits = shown.substr(found + label.size(), 200);
        bool matched = false;
        for(uint32_t g = last; g <= acknowledged && !matched; g += kKeys) matched = digits == hex_of(byte_of(g), 100);
        EXPECT_TRUE(matched) << "key " << key << " after " << acknowledged << " acknowledged writes: " << digits;
        at = found + 1;
    }
}

}  // namespace
