// `tessarin-host terminal` as a person uses it: in a real terminal (a tmux
// pane), against tessarin-sim in real time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "sim_process.h"

namespace {

using namespace std::chrono_literals;

// Generous: the device, its sanitizers and another test share two cores.
constexpr auto kScreenTimeout = 40s;
constexpr const char* kPrompt = "917>: ";

std::string quote(const std::string& text) {
    std::string quoted = "'";
    for(char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string run(const std::string& command) {
    return e2e::run_command(command + " 2>&1").text;
}

// A tmux server of the test's own, so that parallel runs never meet.
class Pane {
public:
    explicit Pane(const std::string& command)
        : server_("tessarin-terminal-" + std::to_string(getpid()) + "-" +
                  std::to_string(std::chrono::steady_clock::now().time_since_epoch().count())) {
        run(tmux() + " new-session -d -s t -x 160 -y 50 " + quote(command));
    }
    ~Pane() { run(tmux() + " kill-server"); }

    void keys(const std::string& keys) { run(tmux() + " send-keys -t t " + keys); }
    // Characters as typed, never taken for key names.
    void type(const std::string& text) { run(tmux() + " send-keys -t t -l " + quote(text)); }
    void enter(const std::string& line) {
        type(line);
        keys("Enter");
    }
    // With escape sequences when `colours`.
    std::string screen(bool colours = false) {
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
    // Kills what the pane's shell started, with no chance to clean up.
    void kill_children() {
        run(tmux() + " list-panes -t t -F '#{pane_pid}' | xargs -I{} pkill -KILL -P {}");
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

std::string trim_right(std::string text) {
    text.erase(text.find_last_not_of(" \n") + 1);
    return text;
}

// Without the blanks that end some lines, where the line was redrawn over blank cells.
std::string tidy(const std::string& screen) {
    std::string tidied;
    std::istringstream stream(screen);
    for(std::string line; std::getline(stream, line);) tidied += trim_right(line) + "\n";
    return tidied;
}

// What the screen shows since the last `anchor`; all of it when there is none.
std::string after_last(const std::string& screen, const std::string& anchor) {
    size_t at = screen.rfind(anchor);
    return at == std::string::npos ? screen : screen.substr(at + anchor.size());
}

// The line the cursor is on at the end of the session's output: the input line.
std::string input_line(const std::string& screen) {
    std::string text = trim_right(screen);
    return trim_right(text.substr(text.rfind('\n') + 1));
}

// The shell waits at an empty prompt, and it came after `anchor` (anywhere when "").
bool prompt_waits(const std::string& screen, const std::string& anchor = "") {
    return input_line(anchor.empty() ? screen : after_last(screen, anchor)) == trim_right(kPrompt);
}

std::set<std::string> words(const std::string& text) {
    std::istringstream stream(text);
    std::set<std::string> found;
    for(std::string word; stream >> word;) found.insert(word);
    return found;
}

class TerminalToolTest : public ::testing::Test {
protected:
    std::string tool() const {
        return std::string(TESSARIN_HOST_PROGRAM) + " --timeout 30000 --link " + sim.link_path() + " --control " +
               sim.control_path() + " terminal";
    }
    // The tool, then its exit status and whether the terminal is back in canonical mode.
    std::string command() const {
        return tool() + "; echo TOOL-EXIT=$?; stty -a | grep -o -- '-*icanon' | sed 's/^/MODE /'; sleep 600";
    }
    void TearDown() override {
        if(HasFailure()) std::fprintf(stderr, "device log:\n%s\n", sim.log().c_str());
    }

    static ::testing::AssertionResult wait_for_prompt(Pane& pane) {
        if(pane.wait_for_text(kPrompt)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no prompt:\n" << pane.screen();
    }
    // Waits until the input line reads `shown` after the prompt.
    static ::testing::AssertionResult wait_for_input(Pane& pane, const std::string& shown) {
        std::string expected = trim_right(kPrompt + shown);
        if(pane.wait_for([&](const std::string& s) { return input_line(s) == expected; })) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "the input line is not `" << expected << "`:\n" << pane.screen();
    }
    // Enter on what was typed so far: `output` as a line of its own below the
    // line `submitted`, then a fresh prompt.
    static ::testing::AssertionResult submit(Pane& pane, const std::string& submitted, const std::string& output) {
        std::string expected = trim_right(kPrompt + submitted) + "\n" + output + "\n";
        std::string before = pane.screen();
        size_t outputs = count(tidy(before), expected);
        size_t prompts = count(before, kPrompt);
        pane.keys("Enter");
        if(pane.wait_for([&](const std::string& s) {
               return count(tidy(s), expected) > outputs && count(s, kPrompt) > prompts && prompt_waits(s);
           })) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "`" << submitted << "` did not print `" << output << "`:\n"
                                             << pane.screen();
    }
    static ::testing::AssertionResult run_line(Pane& pane, const std::string& line, const std::string& output) {
        pane.type(line);
        return submit(pane, line, output);
    }
    // A command that runs until Ctrl+C: started when `running` shows, stopped
    // when a prompt follows the last `running`, and the line works again after it.
    // The screen is cleared first (Ctrl+L), so that only this run can show `running`.
    static ::testing::AssertionResult stop_with_ctrl_c(Pane& pane, const std::string& command,
                                                       const std::string& running) {
        pane.keys("C-l");
        if(!pane.wait_for([](const std::string& s) { return trim_right(s) == trim_right(kPrompt); })) {
            return ::testing::AssertionFailure() << "Ctrl+L did not clear the screen:\n" << pane.screen();
        }
        pane.enter(command);
        if(!pane.wait_for_text(running)) {
            return ::testing::AssertionFailure() << "`" << command << "` did not start:\n" << pane.screen();
        }
        pane.keys("C-c");
        if(!pane.wait_for([&](const std::string& s) { return prompt_waits(s, running); })) {
            return ::testing::AssertionFailure() << "`" << command << "` did not stop at Ctrl+C:\n" << pane.screen();
        }
        return run_line(pane, "echo after " + command, "after " + command);
    }
    // The tool ended of its own accord with status 0 and left the terminal in canonical mode.
    static ::testing::AssertionResult tool_left_cleanly(Pane& pane) {
        if(!pane.wait_for_text("TOOL-EXIT=") || !pane.wait_for_text("MODE ")) {
            return ::testing::AssertionFailure() << "the tool did not end:\n" << pane.screen();
        }
        std::string screen = pane.screen();
        // The status may land on a row that top's screen still fills after it: the digit's end is what counts.
        size_t status = screen.find("TOOL-EXIT=0");
        size_t after = status + std::string("TOOL-EXIT=0").size();
        bool zero = status != std::string::npos &&
                    (after == screen.size() || !std::isdigit(static_cast<unsigned char>(screen[after])));
        if(!zero || screen.find("MODE icanon") == std::string::npos) {
            return ::testing::AssertionFailure() << "the tool did not leave cleanly:\n" << screen;
        }
        return ::testing::AssertionSuccess();
    }

    e2e::SimProcess sim;
};

TEST_F(TerminalToolTest, ASessionFromGreetingToCtrlD) {
    Pane pane(command());
    ASSERT_TRUE(pane.wait_for_text("Ctrl+]")) << pane.screen();
    ASSERT_TRUE(wait_for_prompt(pane));
    // The greeting, then the version line, then the prompt.
    const std::string screen = tidy(pane.screen());
    const size_t welcome = screen.find("Welcome to Tessarin 917 Command Line Interface!\n");
    const size_t version = screen.find("\nFirmware version: ");
    EXPECT_LT(welcome, version) << screen;
    EXPECT_NE(version, std::string::npos) << screen;
    EXPECT_LT(version, screen.find(kPrompt)) << screen;

    pane.keys("'echo hello' Enter");
    ASSERT_TRUE(pane.wait_for([](const std::string& s) { return s.find("\nhello\n") != std::string::npos; }))
        << pane.screen();
    ASSERT_TRUE(pane.wait_for([](const std::string& s) { return count(s, kPrompt) >= 2; })) << pane.screen();

    pane.keys("'nosuchcommand' Enter");
    ASSERT_TRUE(pane.wait_for_text("\033[31mcould not find command `nosuchcommand`", true)) << pane.screen(true);

    pane.keys("C-d");
    EXPECT_TRUE(tool_left_cleanly(pane));
}

TEST_F(TerminalToolTest, TheEscapeKeyLeavesAndRestoresTheTerminal) {
    Pane pane(command());
    ASSERT_TRUE(wait_for_prompt(pane));
    pane.keys("C-]");
    EXPECT_TRUE(tool_left_cleanly(pane));
    // The device was told, and its shell is gone.
    EXPECT_TRUE(sim.wait_for_log("ProtocolDisconnect", 1, kScreenTimeout)) << sim.log();
}

// A host killed without a word leaves its shell open on the device; the next one is greeted all the same.
TEST_F(TerminalToolTest, AfterAKilledHostTheNextSessionIsGreeted) {
    const std::string greeting = "Welcome to Tessarin 917 Command Line Interface!";
    {
        Pane killed(command());
        ASSERT_TRUE(wait_for_prompt(killed));
        killed.kill_children();
        ASSERT_TRUE(killed.wait_for_text("TOOL-EXIT=137")) << killed.screen();
    }
    Pane next(command());
    EXPECT_TRUE(next.wait_for_text(greeting)) << next.screen();
    ASSERT_TRUE(wait_for_prompt(next));
    EXPECT_TRUE(run_line(next, "echo still here", "still here"));
}

// Leaving while the device streams: its output must not outlive the session's state.
TEST_F(TerminalToolTest, TheEscapeKeyWhileTopStreamsLeavesCleanly) {
    Pane pane(command());
    ASSERT_TRUE(wait_for_prompt(pane));
    pane.enter("top");
    ASSERT_TRUE(pane.wait_for_text("Threads:")) << pane.screen();
    pane.keys("C-]");
    EXPECT_TRUE(tool_left_cleanly(pane));
}

TEST_F(TerminalToolTest, ExitEndsTheSessionAndRestoresTheTerminal) {
    Pane pane(command());
    ASSERT_TRUE(wait_for_prompt(pane));
    pane.enter("exit");
    EXPECT_TRUE(tool_left_cleanly(pane));
}

TEST_F(TerminalToolTest, EditingInTheMiddleOfTheLine) {
    Pane pane(command());
    ASSERT_TRUE(wait_for_prompt(pane));

    pane.type("echo helo");
    pane.keys("Left");
    pane.type("l");
    ASSERT_TRUE(wait_for_input(pane, "echo hello"));
    ASSERT_TRUE(submit(pane, "echo hello", "hello"));

    // Backspace in the middle takes the character before the cursor.
    pane.type("echo worxld");
    pane.keys("Left Left");
    pane.keys("BSpace");
    ASSERT_TRUE(wait_for_input(pane, "echo world"));
    ASSERT_TRUE(submit(pane, "echo world", "world"));
}

TEST_F(TerminalToolTest, UpRecallsEachCommandOnceNewestFirst) {
    Pane pane(command());
    ASSERT_TRUE(wait_for_prompt(pane));
    ASSERT_TRUE(run_line(pane, "echo one", "one"));
    ASSERT_TRUE(run_line(pane, "echo two", "two"));
    // The repeat moves "echo one" to the front instead of adding a second copy.
    ASSERT_TRUE(run_line(pane, "echo one", "one"));

    pane.keys("Up");
    ASSERT_TRUE(wait_for_input(pane, "echo one"));
    pane.keys("Up");
    ASSERT_TRUE(wait_for_input(pane, "echo two"));
    // The oldest entry: Up stays on it, and no older "echo one" comes up.
    pane.keys("Up");
    ASSERT_TRUE(submit(pane, "echo two", "two"));

    // Run again from the history, "echo two" is now the newest.
    pane.keys("Up");
    ASSERT_TRUE(wait_for_input(pane, "echo two"));
    pane.keys("Up");
    ASSERT_TRUE(wait_for_input(pane, "echo one"));
    pane.keys("Down");
    ASSERT_TRUE(wait_for_input(pane, "echo two"));
    // Down past the newest entry is the empty line being typed.
    pane.keys("Down");
    ASSERT_TRUE(wait_for_input(pane, ""));
    pane.keys("Up Up");
    ASSERT_TRUE(wait_for_input(pane, "echo one"));
    pane.keys("Up");
    ASSERT_TRUE(submit(pane, "echo one", "one"));
}

TEST_F(TerminalToolTest, TabCompletesACommandOrOpensTheMenu) {
    Pane pane(command());
    ASSERT_TRUE(wait_for_prompt(pane));

    // One name matches: it is completed in place.
    pane.type("ec");
    pane.keys("Tab");
    ASSERT_TRUE(wait_for_input(pane, "echo"));
    pane.type(" completed");
    ASSERT_TRUE(submit(pane, "echo completed", "completed"));

    // On an empty line every command is offered, below the input line.
    auto menu = [](const std::string& screen) {
        std::string below = after_last(screen, kPrompt);
        size_t next_line = below.find('\n');
        return words(next_line == std::string::npos ? "" : below.substr(next_line));
    };
    auto menu_open = [&](const std::string& screen) {
        std::set<std::string> shown = menu(screen);
        for(const char* name : {"echo", "uptime", "top", "free", "log", "help", "exit"}) {
            if(!shown.contains(name)) return false;
        }
        return true;
    };
    auto menu_closed = [&](const std::string& screen) { return menu(screen).empty(); };

    pane.keys("Tab");
    ASSERT_TRUE(pane.wait_for(menu_open)) << pane.screen();
    pane.keys("Escape");
    ASSERT_TRUE(pane.wait_for(menu_closed)) << pane.screen();
    ASSERT_TRUE(run_line(pane, "echo after escape", "after escape"));

    pane.keys("Tab");
    ASSERT_TRUE(pane.wait_for(menu_open)) << pane.screen();
    pane.keys("C-c");
    // The menu is gone, and a fresh prompt is right below the interrupted one.
    const std::string interrupted = trim_right(kPrompt + std::string("^C\n") + kPrompt);
    ASSERT_TRUE(pane.wait_for([&](const std::string& s) { return trim_right(tidy(s)).ends_with(interrupted); }))
        << pane.screen();
    ASSERT_TRUE(run_line(pane, "echo after ctrl-c", "after ctrl-c"));

    // Enter takes the highlighted name into the line.
    pane.keys("Tab");
    ASSERT_TRUE(pane.wait_for(menu_open)) << pane.screen();
    std::string coloured = after_last(pane.screen(true), kPrompt);
    ASSERT_NE(coloured.find("\033[7m"), std::string::npos) << coloured;
    std::string highlighted;
    std::istringstream(after_last(coloured, "\033[7m")) >> highlighted;
    std::string highlighted_name = highlighted.substr(0, highlighted.find('\033'));
    ASSERT_FALSE(highlighted_name.empty()) << coloured;
    pane.keys("Enter");
    ASSERT_TRUE(wait_for_input(pane, highlighted_name));
    ASSERT_TRUE(pane.wait_for(menu_closed)) << pane.screen();
}

TEST_F(TerminalToolTest, CtrlCStopsTopAndLog) {
    Pane pane(command());
    ASSERT_TRUE(wait_for_prompt(pane));
    // top redraws from the top of the screen: its last header is where to look after.
    ASSERT_TRUE(stop_with_ctrl_c(pane, "top", "Threads:"));
    ASSERT_TRUE(stop_with_ctrl_c(pane, "log", "Press CTRL+C to stop..."));
    ASSERT_TRUE(stop_with_ctrl_c(pane, "top", "Threads:"));
}

// Each start of the tool waits for the device, which an earlier host left
// synchronised, to ask for a handshake before asking itself: about 2 s each,
// most of this test's time.
TEST_F(TerminalToolTest, SessionsLeaveNoHeapBehind) {
    constexpr int kSessions = 20;
    // A shell in the pane, where the tool is started again and again as a person would.
    Pane pane("env PS1='$ ' ENV=/dev/null sh");
    pane.enter("session() { " + tool() + "; s=$?; n=$((n+1)); echo \"SESSION-END-$n STATUS=$s\"; }");

    int started = 0;
    // Runs `free` in a new session when asked, and returns its free heap size; -1 without.
    auto session = [&](bool with_free) -> long {
        std::string since = started == 0 ? std::string("session()") : "SESSION-END-" + std::to_string(started) + " ";
        std::string end = "SESSION-END-" + std::to_string(++started) + " STATUS=";
        pane.enter("session");
        EXPECT_TRUE(pane.wait_for([&](const std::string& s) { return prompt_waits(s, since); })) << pane.screen();
        long free_heap = -1;
        if(with_free) {
            // device_info waits for the Wi-Fi service, whose start takes the network processor's boot: both
            // sessions then see a device that has finished starting.
            pane.enter("device_info");
            EXPECT_TRUE(pane.wait_for([&](const std::string& s) {
                std::string shown = after_last(s, since);
                return shown.find("sl_wifi_mac") != std::string::npos && prompt_waits(shown);
            })) << pane.screen();
            pane.enter("free");
            const std::string label = "\nFree heap size: ";
            EXPECT_TRUE(pane.wait_for([&](const std::string& s) {
                std::string shown = after_last(s, since);
                return shown.find(label) != std::string::npos && prompt_waits(shown);
            })) << pane.screen();
            std::string shown = after_last(pane.screen(), since);
            size_t at = shown.find(label);
            if(at != std::string::npos) free_heap = std::stol(shown.substr(at + label.size()));
        }
        pane.enter("exit");
        EXPECT_TRUE(pane.wait_for_text(end)) << pane.screen();
        EXPECT_NE(pane.screen().find(end + "0\n"), std::string::npos) << pane.screen();
        return free_heap;
    };

    // The first and the last session type the same, so that their shells hold as much when `free` runs.
    long first = session(true);
    ASSERT_GT(first, 0);
    for(int i = 0; i < kSessions && !HasFailure(); i++) session(false);
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(session(true), first) << pane.screen();
}

}  // namespace
