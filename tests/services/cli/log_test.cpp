// `log`: its help, the level it sets and restores, the log on the terminal
// until Ctrl+C or a hang-up, and a slow terminal that never holds up a thread
// that logs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nimo/core/kernel.h"
#include "nimo/core/log.h"
#include "system_cli.h"

namespace {

using cli_commands_test::kPrompt;
using cli_commands_test::output_of;
using cli_commands_test::response_time;
using cli_commands_test::stop;
using cli_commands_test::with_system_cli;
using cli_test::ShellSession;

// Compared byte for byte with the command's whole output, so a changed dash or line ending fails
// the test as surely as a changed word.
const std::string kHelp =
    "<log> — start logging using the current level from the system settings\r\n"
    "<log error> — only critical errors and other important messages\r\n"
    "<log warn> — non-critical errors and warnings including <log error>\r\n"
    "<log info> — non-critical information including <log warn>\r\n"
    "<log default> — the default system log level (equivalent to <log info>)\r\n"
    "<log debug> — debug information including <log info> (may impact system performance)\r\n"
    "<log trace> — system traces including <log debug> (may impact system performance)\r\n";

std::string banner(const char* level) {
    return std::string("Current log level: ") + level +
           "\r\nUse <log ?> to list available log levels\r\nPress CTRL+C to stop...\r\n";
}

// Rebuilds one log line with the current tick as its stamp, so it must be called in the same tick
// as the log macro it is compared with. Debug gets its own colour and letter, while any other
// level is drawn as Info, so it fits just those two. At tick 120, Info and "news" give "120 ", the
// green "[I]", "[Test] ", the colour reset, "news" and a line break.
std::string line(NimoLogLevel level, const char* message) {
    const char* decoration = level == NimoLogLevelDebug ? "\033[0;34m[D]" : "\033[0;32m[I]";
    return std::to_string(nimo_get_tick()) + " " + decoration + "[Test] \033[0m" + message + "\r\n";
}

TEST(Log, AnythingButALevelNamePrintsTheHelpAndLeavesTheLogAlone) {
    // "Info" shows that level names are case-sensitive, and "debug x" that a valid name followed
    // by more text is refused as a whole.
    for(const char* argument : {"?", "Info", "verbose", "debug x"}) {
        with_system_cli([&](ShellSession& s) {
            nimo_log_set_level(NimoLogLevelWarn);
            EXPECT_EQ(output_of(s, std::string("log ") + argument), kHelp) << argument;
            EXPECT_EQ(nimo_log_get_level(), NimoLogLevelWarn);
            // A warning passes the Warn level set above, so the empty read means that no handler
            // is sending the log to the terminal, not that the level filtered the line out.
            NIMO_LOG_W("Test", "not for the terminal");
            EXPECT_EQ(s.read(), "");
        });
    }
}

struct LevelCase {
    const char* line;
    const char* shown;           // the level's name while it runs
    NimoLogLevel while_running;  // as the log stores it
};

class LogLevel : public ::testing::TestWithParam<LevelCase> {};

TEST_P(LogLevel, ShowsTheLogAtTheLevelUntilCtrlCThenRestoresIt) {
    const LevelCase& c = GetParam();
    with_system_cli([&](ShellSession& s) {
        // Warn differs from the level of the other cases that change it, so a missing restore
        // shows at the end. It is also what plain "log" must pick up and display.
        nimo_log_set_level(NimoLogLevelWarn);
        // The command is still running when press returns, so the echo and the banner come back
        // without a prompt.
        EXPECT_EQ(s.press(std::string(c.line) + "\r"), std::string(c.line) + "\r\n" + banner(c.shown));
        EXPECT_EQ(nimo_log_get_level(), c.while_running);
        // Higher level values let more through. With "log debug" both lines are expected and with
        // "log info" just "news". With "log error" or plain "log" at Warn, the expectation is
        // emptied below. The text is built before the macro runs so that both use the same tick.
        std::string expected = c.while_running >= NimoLogLevelDebug ? line(NimoLogLevelDebug, "fine") : "";
        NIMO_LOG_D("Test", "fine");
        expected += line(NimoLogLevelInfo, "news");
        NIMO_LOG_I("Test", "news");
        if(c.while_running < NimoLogLevelInfo) expected = "";
        EXPECT_EQ(s.read(), expected);
        EXPECT_EQ(stop(s), kPrompt);
        EXPECT_EQ(nimo_log_get_level(), NimoLogLevelWarn);
        // This line would pass the restored Warn level, so silence here shows that the handler is
        // gone, which the level check alone would not.
        NIMO_LOG_W("Test", "after");
        EXPECT_EQ(s.read(), "");
    });
}

// "log default" ends at Info although Warn was set before it, whereas plain "log" keeps that Warn.
INSTANTIATE_TEST_SUITE_P(Levels, LogLevel,
                         ::testing::Values(LevelCase{"log debug", "debug", NimoLogLevelDebug},
                                           LevelCase{"log trace", "trace", NimoLogLevelTrace},
                                           LevelCase{"log info", "info", NimoLogLevelInfo},
                                           LevelCase{"log default", "info", NimoLogLevelInfo},
                                           LevelCase{"log error", "error", NimoLogLevelError},
                                           LevelCase{"log", "warn", NimoLogLevelWarn}));

TEST(Log, OtherKeysAreDroppedAndTheLogGoesOn) {
    with_system_cli([](ShellSession& s) {
        s.press("log info\r");
        // The keys are not even echoed: while the command runs, they do not reach the shell's line
        // editor.
        EXPECT_EQ(s.press("abc"), "");
        std::string expected = line(NimoLogLevelInfo, "still");
        NIMO_LOG_I("Test", "still");
        EXPECT_EQ(s.read(), expected);
        EXPECT_EQ(stop(s), kPrompt);
    });
}

TEST(Log, AHangUpStopsItAndRemovesTheHandler) {
    with_system_cli([](ShellSession& s) {
        s.press("log debug\r");
        s.hang_up();
        EXPECT_TRUE(s.ended());
        // No level is set in this test, so Info is the one in force before the command raised it
        // to Debug. It also lets the next line through to any handler still registered.
        EXPECT_EQ(nimo_log_get_level(), NimoLogLevelInfo);
        NIMO_LOG_I("Test", "nobody listens");  // would reach a freed buffer if the handler stayed
    });
}

// The terminal reads nothing while a burst is logged: the logging thread goes
// on at once, what does not fit is dropped by whole lines, and the count is
// shown before the next line that fits.
TEST(Log, ASlowTerminalNeverHoldsUpAThreadThatLogs) {
    with_system_cli([](ShellSession& s) {
        s.press("log info\r");
        // Each line takes more than 36 bytes, so the burst exceeds 10,800 bytes, enough to overrun
        // what the terminal's side can hold.
        constexpr int kLines = 300;
        std::vector<std::string> logged;
        uint32_t start = nimo_get_tick();
        for(int i = 0; i < kLines; i++) {
            std::string message = "burst line " + std::to_string(i);
            logged.push_back(line(NimoLogLevelInfo, message.c_str()));
            NIMO_LOG_I("Test", "%s", message.c_str());
        }
        // Time is virtual, so a logger made to wait for room would show up as a later tick. The
        // unchanged tick also keeps the stamps in the expected lines right.
        EXPECT_EQ(nimo_get_tick(), start);  // not one tick spent waiting for the terminal
        std::string received = s.read();
        size_t kept = 0;
        size_t at = 0;
        // Matches the received text against the logged lines from the first one on and stops at
        // the first difference. Afterwards kept is the number of whole leading lines and at is the
        // number of bytes they cover.
        while(kept < logged.size() && received.compare(at, logged[kept].size(), logged[kept]) == 0) {
            at += logged[kept++].size();
        }
        // Anything left over is either a cut line or a line that arrived after a gap, and neither
        // may happen while the terminal reads nothing.
        EXPECT_EQ(at, received.size()) << "a partial line: " << received.substr(at);
        // The lower bound shows that a fair amount is buffered, the upper one that the burst
        // really overflowed. Without an overflow the drop count below would not be tested.
        EXPECT_GT(kept, 10u);
        EXPECT_LT(kept, logged.size());
        size_t dropped = 0;
        for(size_t i = kept; i < logged.size(); i++) dropped += logged[i].size();

        std::string after = line(NimoLogLevelInfo, "after the burst");
        NIMO_LOG_I("Test", "after the burst");
        // The read above made room again, so this line fits and the notice comes just ahead of it.
        EXPECT_EQ(s.read(), "[" + std::to_string(dropped) + " bytes dropped]\r\n" + after);
        std::string next = line(NimoLogLevelInfo, "no more drops");
        NIMO_LOG_I("Test", "no more drops");
        // Once reported, the count starts afresh, so the second line comes without a notice.
        EXPECT_EQ(s.read(), next);
        EXPECT_EQ(stop(s), kPrompt);
    });
}

}  // namespace
