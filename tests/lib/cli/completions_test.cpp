// Completion of command names with Tab, and the menu of matches.
#include "cli/shell/cli_shell_completions.h"

#include <gtest/gtest.h>

#include <string>

#include "cli_fixture.h"
#include "core_fixture.h"

namespace {

using cli_test::ShellSession;

// Drives command-name completion through a shell on a pipe, compares the exact terminal bytes, and
// then checks the menu's movement rules as a plain function. Each registered command has its own
// name as context and copies it into one shared string when run, so a test can tell which command
// a completed line reached. That string is reset before a shell starts and read once the session
// is gone. The prompt `917>: ` is six columns wide, so character i of the line stands at column 7
// + i in the expected output.
std::string ran;

void record_name(PipeSide*, NimoString*, void* context) {
    ran = static_cast<const char*>(context);
}

// Six names in all with the built-ins: two full rows in the menu.
void with_shell(const std::function<void(ShellSession&)>& body) {
    ran = "<nothing>";
    core_test::run([&] {
        CliRegistry* registry = cli_registry_alloc();
        for(const char* name : {"rec", "red", "echo"}) {
            cli_registry_add_command(registry, name, CliCommandFlagUseShellThread, record_name,
                                     const_cast<char*>(name));
        }
        {
            // The inner scope ends the session, and with it the shell that uses the registry,
            // before the registry is freed.
            ShellSession session(registry);
            body(session);
        }
        cli_registry_free(registry);
    });
}

TEST(Completions, TheOnlyMatchIsInsertedWithoutAMenu) {
    with_shell([](ShellSession& s) {
        s.press("he");
        EXPECT_EQ(s.press("\t"), "\033[7Ghelp\033[0K");
        s.press("x\r");  // the cursor stands after the inserted name
    });
}

TEST(Completions, CompletesTheWordAfterLeadingSpaces) {
    with_shell([](ShellSession& s) {
        s.press("  ec");
        EXPECT_EQ(s.press("\t"), "\033[7G  echo\033[0K");
        s.press("\r");
    });
    EXPECT_EQ(ran, "echo");
}

TEST(Completions, TabOnAnEmptyLineListsEveryCommand) {
    with_shell([](ShellSession& s) {
        std::string menu = s.press("\t");
        EXPECT_EQ(menu.rfind("\n\r\033[7m", 0), 0u) << menu;
        for(const char* name : {"rec", "red", "echo", "help", "?", "exit"}) {
            EXPECT_NE(menu.find(name + std::string(30 - strlen(name), ' ')), std::string::npos) << name;
        }
        // The way back to the line: one line feed opens the menu, one parts the two rows of three
        // and one ends it, so the cursor goes 3 up and then to column 7.
        std::string tail = "\r\n\033[0J\033[3A\033[7G";
        EXPECT_EQ(menu.substr(menu.size() - tail.size()), tail) << menu;
    });
}

TEST(Completions, InTheArgumentsThereAreNone) {
    with_shell([](ShellSession& s) {
        s.press("echo ");
        // `echo ` has five characters, so the cursor returns to column 7 + 5 = 12, one row up from
        // the message.
        EXPECT_EQ(s.press("\t"), "\n\r\033[31mno completions\033[0m\033[0J\033[1A\033[12G");
        EXPECT_EQ(s.press("x"), "\033[12G\033[0J\033[12Gx");
    });
}

TEST(Completions, ALetterClosesTheMenuAndIsInserted) {
    with_shell([](ShellSession& s) {
        s.press("re\t");
        EXPECT_EQ(s.press("c"), "\033[9G\033[0J\033[9Gc");
        s.press("\r");
    });
    EXPECT_EQ(ran, "rec");
}

TEST(Completions, EnterTakesTheHighlightedName) {
    std::string first;
    with_shell([&](ShellSession& s) {
        std::string menu = s.press("re\t");
        // The order of `rec` and `red` is not assumed: the name is read from behind the four-byte
        // reverse-video sequence.
        first = menu.substr(menu.find("\033[7m") + 4, 3);
        EXPECT_EQ(s.press("\r"), "\033[7G" + first + "\033[0K\033[10G\033[0J\033[10G");
        s.press("\r");
    });
    EXPECT_EQ(ran, first);
}

TEST(Completions, TabMovesTheHighlightAndEscCloses) {
    std::string second;
    with_shell([&](ShellSession& s) {
        std::string menu = s.press("re\t");
        second = menu.find("\033[7mrec") != std::string::npos ? "red" : "rec";
        // The old cell is redrawn plain and the new one highlighted, each padded to 30 columns (3
        // + 3 + 24 and 3 + 27), so the second cell starts at column 31.
        EXPECT_EQ(s.press("\t"), "\n\r\033[1G" + std::string(second == "red" ? "rec" : "red") + "   " +
                                     std::string(24, ' ') + "\033[1G\033[31G\033[7m" + second + std::string(27, ' ') +
                                     "\033[0m\033[1A\033[9G");
        EXPECT_EQ(s.press("\x1b\x1b"), "\033[9G\033[0J\033[9G");
        EXPECT_EQ(s.press("\r"), "\r\n\033[31mcould not find command `re`, try `help`\033[0m\r\n917>: ");
    });
}

// The cursor inside the command word, with text behind it: the screen's cursor
// stays where the line's is, so that the next key lands where it shows.
TEST(CompletionsBeforeText, TheOnlyMatchLeavesTheCursorBehindIt) {
    with_shell([](ShellSession& s) {
        // Two steps left from the end of `ec a` put the cursor right behind `ec`.
        s.press("ec a\x1b[D\x1b[D");
        EXPECT_EQ(s.press("\t"), "\033[7Gecho a\033[0K\033[11G");
        EXPECT_EQ(s.press("X"), "\033[4hX\033[4l");
        s.press("\x08\r");
    });
    EXPECT_EQ(ran, "echo");
}

TEST(CompletionsBeforeText, TheMenuKeepsTheCursorInTheWord) {
    with_shell([](ShellSession& s) {
        s.press("re a\x1b[D\x1b[D");
        std::string menu = s.press("\t");
        EXPECT_EQ(menu.substr(menu.size() - 4), "\033[9G") << menu;
        const std::string moved = s.press("\t");
        EXPECT_EQ(moved.substr(moved.size() - 8), "\033[1A\033[9G") << moved;
        const std::string second = moved.find("\033[7mrec") != std::string::npos ? "rec" : "red";
        // The erase clears everything from the cursor to the end of the screen, so it is sent from
        // column 12, behind `rec a`, and spares the ` a`. Then the cursor goes back to column 10,
        // behind the inserted name.
        EXPECT_EQ(s.press("\r"), "\033[7G" + second + " a\033[0K\033[10G\033[12G\033[0J\033[10G");
        EXPECT_EQ(s.press("\x1b[C"), "\033[1C");
    });
}

// Completing a recalled entry edits a copy of it, like every other edit.
TEST(Completions, ARecalledEntryStaysAsItWas) {
    with_shell([](ShellSession& s) {
        // An unknown command enters the history too, which gives Up an unfinished word to recall.
        s.press("ec\r");
        s.press("\x1b[A");
        EXPECT_EQ(s.press("\t"), "\033[7Gecho\033[0K");
        s.press("\x03");
        EXPECT_EQ(s.press("\x1b[A"), "\033[1G917>: ec\033[0K");
    });
}

struct NavigationCase {
    const char* name;
    size_t count;
    size_t from;
    CliShellCompletionsAction action;
    size_t to;
};

class MenuNavigation : public testing::TestWithParam<NavigationCase> {};

TEST_P(MenuNavigation, Moves) {
    const NavigationCase& c = GetParam();
    EXPECT_EQ(cli_shell_completions_navigate(c.from, c.count, c.action), c.to);
}

// Five names fill the rows 0 1 2 and 3 4. Down from 4 leaves its column and lands on the top of
// the next, 2; Up from 1 goes to the bottom of the column before it, 3. With two names the last
// column is the second, so Up from 0 gives 1.
INSTANTIATE_TEST_SUITE_P(
    Layout, MenuNavigation,
    testing::Values(NavigationCase{"DownToTheSecondRow", 5, 1, CliShellCompletionsActionDown, 4},
                    NavigationCase{"DownPastAShortColumn", 5, 4, CliShellCompletionsActionDown, 2},
                    NavigationCase{"DownPastTheLastColumnWraps", 5, 2, CliShellCompletionsActionDown, 0},
                    NavigationCase{"UpFromTheFirstColumn", 5, 0, CliShellCompletionsActionUp, 2},
                    NavigationCase{"UpToTheFirstRow", 5, 3, CliShellCompletionsActionUp, 0},
                    NavigationCase{"UpIntoALongerColumn", 5, 1, CliShellCompletionsActionUp, 3},
                    NavigationCase{"RightWraps", 5, 4, CliShellCompletionsActionRight, 0},
                    NavigationCase{"LeftWraps", 5, 0, CliShellCompletionsActionLeft, 4},
                    NavigationCase{"Right", 5, 1, CliShellCompletionsActionRight, 2},
                    NavigationCase{"OneName", 1, 0, CliShellCompletionsActionDown, 0},
                    NavigationCase{"TwoNamesUp", 2, 0, CliShellCompletionsActionUp, 1}),
    [](const testing::TestParamInfo<NavigationCase>& info) { return info.param.name; });

}  // namespace
