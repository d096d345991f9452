// `top`: one display and its layout, redrawing in place at each interval, and
// stopping on Ctrl+C or a hang-up without waiting out the interval.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "nimo/core/kernel.h"
#include "system_cli.h"

namespace {

using cli_commands_test::kPrompt;
using cli_commands_test::output_of;
using cli_commands_test::response_time;
using cli_commands_test::stop;
using cli_commands_test::with_system_cli;
using cli_test::ShellSession;

// Standard terminal sequences: go to the top left corner, erase to the end of the line, erase to
// the end of the screen. Redrawing over the old display needs both erasures, or longer old lines
// and surplus rows would stay visible.
constexpr const char* kHome = "\033[1;1H";
constexpr const char* kClearLine = "\033[0K";
constexpr const char* kClearRest = "\033[0J";
constexpr const char* kStackFootnote =
    "Stack Min: ~ estimated, ? unknown (threads run on the host's stacks here)\033[0K";

// Moves on by one character after a match, so overlapping matches would count too. The cursor
// sequence searched for here cannot overlap itself.
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for(size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

// The figures of one thread's row. The stack minimum stays text because it may be "?" or start
// with "~", and its 16 bytes hold the 15 characters that the scan allows plus the terminator.
struct ThreadRow {
    int priority = 0;
    unsigned long start = 0, size = 0;
    char stack_min[16] = {};
    size_t heap = 0;
    float cpu = 0;
};

// Columns: 17, 20 and 10 wide texts, then the figures.
bool parse_row(const std::string& row, ThreadRow* parsed) {
    // The three text columns and the space after each take 17+1+20+1+10+1 = 50 characters.
    // Skipping them by offset keeps names that contain spaces from upsetting the scan, and the
    // size check keeps that offset inside the row. All six figures must convert.
    return row.size() > 50 && std::sscanf(row.c_str() + 50, "%d 0x%lx %lu %15s %zu %f", &parsed->priority,
                                          &parsed->start, &parsed->size, parsed->stack_min, &parsed->heap,
                                          &parsed->cpu) == 6;
}

// Splits at each line break and keeps what follows the last one, so the result has at least one
// element. "a\r\nb" gives "a" and "b", and a text that ends in a line break gives an empty last
// element.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for(size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(text.substr(start, end - start));
    }
    lines.push_back(text.substr(start));
    return lines;
}

TEST(Top, ZeroIntervalShowsOneDisplayWithoutMovingTheCursor) {
    with_system_cli([](ShellSession& s) {
        std::string display = output_of(s, "top 0");
        EXPECT_EQ(display.find(kHome), std::string::npos);
        std::vector<std::string> lines = lines_of(display);
        // Four lines above the rows and two below them make six even without a thread, so the
        // fixed indices below stay in range.
        ASSERT_GE(lines.size(), 6u) << display;
        size_t threads = 0;
        char isr[16] = {};
        // The set in brackets stops at the percent sign, which is then matched literally and not
        // counted, hence two conversions.
        ASSERT_EQ(std::sscanf(lines[0].c_str(), "Threads: %zu, ISR Time: %15[0-9.]%%", &threads, isr), 2) << lines[0];
        EXPECT_EQ(std::string(isr), "0.00");
        EXPECT_NE(lines[0].find(", Uptime: 0h0m0s\033[0K"), std::string::npos) << lines[0];
        size_t total = 0, free_heap = 0, minimum = 0, max_block = 0;
        ASSERT_EQ(std::sscanf(lines[1].c_str(), "Heap: total %zu, free %zu, minimum %zu, max block %zu", &total,
                              &free_heap, &minimum, &max_block),
                  4)
            << lines[1];
        EXPECT_EQ(total, 156'792u);
        EXPECT_TRUE(lines[1].ends_with(kClearLine));
        EXPECT_EQ(lines[2], kClearLine);
        EXPECT_EQ(lines[3], "AppID             Name                 State       Prio  Stack start  Stack  Stack Min"
                            "    Heap  %CPU\033[0K");
        // The thread count printed in the first line must agree with the rows drawn. With 5
        // threads there are 11 lines: rows at 4 to 8, the footnote at 9 and the final erase at 10.
        ASSERT_EQ(lines.size(), 4 + threads + 2) << display;
        EXPECT_EQ(lines[4 + threads], kStackFootnote);
        EXPECT_EQ(lines.back(), kClearRest);
        bool saw_self = false;
        for(size_t i = 4; i < 4 + threads; i++) {
            const std::string& row = lines[i];
            ThreadRow parsed;
            EXPECT_TRUE(parse_row(row, &parsed)) << row;
            EXPECT_EQ(row.compare(row.size() - 4, 4, kClearLine), 0) << row;
            // The priority ends at offset 54, so the address starts with "0x" at offset 58,
            // right-aligned under its header.
            EXPECT_EQ(row.substr(50 + 5, 5), "   0x") << row;
            // The name column starts after 17 characters and a space. The space in "top " keeps a
            // longer name with the same beginning from matching. The state follows at 18+20+1 =
            // 39, and the command's own thread has to be running while it draws.
            if(row.compare(18, 4, "top ") == 0) {
                saw_self = true;
                EXPECT_EQ(row.substr(39, 10), "Running   ") << row;
            }
        }
        EXPECT_TRUE(saw_self) << display;
    });
}

// The simulated board only estimates what a thread's stack has left: the
// figure says so, and a thread whose host stack use outgrows the estimate
// shows no figure rather than 0, which would read as an overflow.
TEST(Top, StackMinIsMarkedAsAnEstimateAndNeverReadsAsAnOverflow) {
    with_system_cli([](ShellSession& s) {
        std::vector<std::string> lines = lines_of(output_of(s, "top 0"));
        size_t threads = 0;
        ASSERT_EQ(std::sscanf(lines[0].c_str(), "Threads: %zu", &threads), 1) << lines[0];
        ASSERT_GE(lines.size(), 4 + threads);
        for(size_t i = 4; i < 4 + threads; i++) {
            ThreadRow row;
            ASSERT_TRUE(parse_row(lines[i], &row)) << lines[i];
            std::string figure = row.stack_min;
            unsigned long estimate = 0;
            char rest = 0;
            // The trailing %c catches leftovers: "~512" converts one item and passes, while
            // "~512k" converts two and fails. An estimate of 0 or one above the thread's stack
            // size is refused as well.
            bool estimated = std::sscanf(figure.c_str(), "~%lu%c", &estimate, &rest) == 1 && estimate > 0 &&
                             estimate <= row.size;
            EXPECT_TRUE(figure == "?" || estimated) << lines[i];
            // Still right-aligned under its header.
            size_t header_end = lines[3].find("Stack Min") + 9;
            // The 9 is the length of "Stack Min", so header_end is the offset just past that
            // header, 86 here. "~1024" must therefore begin at 81: the search finds the space at
            // 80, and 80+1+5 is 86. Searching from 50 skips the text columns.
            EXPECT_EQ(lines[i].find(" " + figure + " ", 50) + 1 + figure.size(), header_end) << lines[i];
        }
    });
}

TEST(Top, RedrawsInPlaceEveryIntervalUntilCtrlC) {
    with_system_cli([](ShellSession& s) {
        std::string first = s.press("top\r");
        // Searching backwards from position 0 can match just there, so this means "starts with".
        // The display has to follow the echoed command line directly.
        EXPECT_EQ(first.rfind(std::string("top\r\n") + kHome, 0), 0u) << first;
        EXPECT_EQ(count(first, kHome), 1u);
        // One default interval, after which exactly one more display must have arrived.
        nimo_delay_ms(1000);
        std::string second = s.read();
        EXPECT_EQ(second.rfind(kHome, 0), 0u);
        EXPECT_EQ(count(second, kHome), 1u);
        // Ending with this erasure removes rows left from a longer display when threads have gone
        // since.
        EXPECT_EQ(second.substr(second.size() - 4), kClearRest);
        EXPECT_EQ(stop(s), kPrompt);
    });
}

struct StopCase {
    const char* line;
    const char* keys;
    const char* after_prompt;  // keys after Ctrl+C belong to the shell again
};

// Ctrl+C is noticed within 100 ms however long the interval, even behind other keys, which are dropped.
TEST(Top, StopsOnCtrlCWithoutWaitingOutTheInterval) {
    // The last case shows where the border lies: the letters typed before Ctrl+C vanish, while the
    // "z" after it is echoed behind the new prompt.
    const StopCase cases[] = {{"top 60000", "\x03", ""},
                               {"top 1000", "\x03", ""},
                               {"top 60000", "xy\x03", ""},
                               {"top 1000", "abcdefgh\x03z", "z"}};
    for(const StopCase& c : cases) {
        with_system_cli([&](ShellSession& s) {
            s.press(std::string(c.line) + "\r");
            // Leaves 100 ms for the check for keys plus one tick. A command that slept through its
            // 1000 or 60000 ms would be far beyond it.
            EXPECT_LE(response_time(s, c.keys), 101u) << c.line;
            EXPECT_EQ(s.read(), std::string(kPrompt) + c.after_prompt) << c.line;
        });
    }
}

TEST(Top, StopsWhenTheTerminalHangsUp) {
    with_system_cli([](ShellSession& s) {
        s.press("top 60000\r");
        // Taken before the hang-up, so the limit covers the whole way down to the shell's end,
        // with a few ticks allowed beyond the 100 ms check.
        uint32_t start = nimo_get_tick();
        s.hang_up();
        EXPECT_TRUE(s.ended());
        EXPECT_LE(nimo_get_tick() - start, 105u);
    });
}

TEST(Top, AnUnparsableIntervalKeepsTheDefault) {
    with_system_cli([](ShellSession& s) {
        std::string first = s.press("top x\r");
        EXPECT_EQ(count(first, kHome), 1u);
        // Silence at half time and one display at the full second pin the interval to 1000 ms, so
        // the bad argument was neither taken as 0 nor ended the command.
        nimo_delay_ms(500);
        EXPECT_EQ(s.read(), "");
        nimo_delay_ms(500);
        EXPECT_EQ(count(s.read(), kHome), 1u);
        stop(s);
    });
}

TEST(Top, ANegativeIntervalShowsOnceLikeZero) {
    with_system_cli([](ShellSession& s) {
        std::string display = output_of(s, "top -5");
        // The missing cursor move tells the single display from the repeating one, which begins
        // with it.
        EXPECT_EQ(display.find(kHome), std::string::npos);
        EXPECT_EQ(display.rfind("Threads: ", 0), 0u) << display;
    });
}

}  // namespace
