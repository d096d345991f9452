// `tessarin-host terminal` as a person uses it: in a real terminal (a tmux
// pane), against tessarin-sim in real time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "sim_process.h"

namespace {

using namespace std::chrono_literals;

// Generous: the device, its sanitizers and another test share two cores.
constexpr auto kScreenTimeout = 40s;

// Makes one shell word of `text`: an inner quote closes the string, adds an escaped quote and
// opens it again, so `it's` becomes `'it'\''s'`.
std::string quote(const std::string& text) {
    std::string quoted = "'";
    for(char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The exit status is dropped: a tmux call that fails shows only as its message in the returned
// text.
std::string run(const std::string& command) {
    return e2e::run_command(command + " 2>&1").text;
}

// A tmux server of the test's own, so that parallel runs never meet.
class Pane {
public:
    explicit Pane(const std::string& command)
        : server_("tessarin-terminal-" + std::to_string(getpid()) + "-" +
                  std::to_string(std::chrono::steady_clock::now().time_since_epoch().count())) {
        // The session starts detached (-d), so run() returns while `command` goes on in the pane.
        run(tmux() + " new-session -d -s t -x 160 -y 50 " + quote(command));
    }
    // Also ends the `sleep 600` that holds the pane open after the tool.
    ~Pane() { run(tmux() + " kill-server"); }

    // `keys` reaches the shell unquoted, so the caller quotes literal text and leaves key names
    // bare, as in `'echo hello' Enter`.
    void keys(const std::string& keys) { run(tmux() + " send-keys -t t " + keys); }
    // With escape sequences when `colours`.
    std::string screen(bool colours = false) {
        // -J joins wrapped lines and keeps trailing spaces, which the search for the prompt "917>:
        // " relies on; -S -200 adds up to 200 lines of scrollback.
        return run(tmux() + " capture-pane -p -J -S -200 " + (colours ? "-e " : "") + "-t t");
    }
    bool wait_for(const std::function<bool(const std::string&)>& done, bool colours = false) {
        auto deadline = std::chrono::steady_clock::now() + kScreenTimeout;
        while(std::chrono::steady_clock::now() < deadline) {
            if(done(screen(colours))) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    bool wait_for_text(const std::string& text, bool colours = false) {
        return wait_for([&](const std::string& s) { return s.find(text) != std::string::npos; }, colours);
    }

private:
    std::string tmux() const { return "tmux -L " + server_; }
    std::string server_;
};

size_t count(const std::string& text, const std::string& part) {
    size_t found = 0;
    for(size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) found++;
    return found;
}

class TerminalToolTest : public ::testing::Test {
protected:
    // The tool, then its exit status and whether the terminal is back in canonical mode.
    std::string command() const {
        // `;` rather than `&&` lets the exit status and the mode be printed however the tool ends.
        // grep yields `icanon` or `-icanon`, which sed turns into `MODE icanon` or `MODE -icanon`;
        // the sleep keeps the pane alive to be read.
        return std::string(TESSARIN_HOST_PROGRAM) + " --timeout 30000 --link " + sim.link_path() + " --control " +
               sim.control_path() + " terminal; echo TOOL-EXIT=$?; stty -a | grep -o -- '-*icanon' | sed 's/^/MODE /'; sleep 600";
    }
    void TearDown() override {
        if(HasFailure()) std::fprintf(stderr, "device log:\n%s\n", sim.log().c_str());
    }
    e2e::SimProcess sim;
};

TEST_F(TerminalToolTest, ASessionFromGreetingToCtrlD) {
    Pane pane(command());
    ASSERT_TRUE(pane.wait_for_text("Ctrl+]")) << pane.screen();
    ASSERT_TRUE(pane.wait_for_text("917>: ")) << pane.screen();

    pane.keys("'echo hello' Enter");
    // The line breaks on both sides keep the typed `echo hello` from matching; only the output
    // line does.
    ASSERT_TRUE(pane.wait_for([](const std::string& s) { return s.find("\nhello\n") != std::string::npos; }))
        << pane.screen();
    ASSERT_TRUE(pane.wait_for([](const std::string& s) { return count(s, "917>: ") >= 2; })) << pane.screen();

    pane.keys("'nosuchcommand' Enter");
    // The red escape code is in the capture only with `colours` set.
    ASSERT_TRUE(pane.wait_for_text("\033[31mcould not find command `nosuchcommand`", true)) << pane.screen(true);

    pane.keys("C-d");
    ASSERT_TRUE(pane.wait_for_text("TOOL-EXIT=0")) << pane.screen();
    // The mode line is printed after the exit line, so it needs a wait of its own before the
    // check.
    ASSERT_TRUE(pane.wait_for_text("MODE ")) << pane.screen();
    EXPECT_NE(pane.screen().find("MODE icanon"), std::string::npos) << pane.screen();
}

TEST_F(TerminalToolTest, TheEscapeKeyLeavesAndRestoresTheTerminal) {
    Pane pane(command());
    ASSERT_TRUE(pane.wait_for_text("917>: ")) << pane.screen();
    pane.keys("C-]");
    ASSERT_TRUE(pane.wait_for_text("TOOL-EXIT=0")) << pane.screen();
    ASSERT_TRUE(pane.wait_for_text("MODE ")) << pane.screen();
    EXPECT_NE(pane.screen().find("MODE icanon"), std::string::npos) << pane.screen();
    // The device was told, and its shell is gone.
    EXPECT_TRUE(sim.wait_for_log("ProtocolDisconnect", 1, kScreenTimeout)) << sim.log();
}

}  // namespace
