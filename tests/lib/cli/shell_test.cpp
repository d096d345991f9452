// The shell with a pipe as its terminal: greeting and prompt, running commands,
// the line editor's keys and their terminal output, history, notifications and
// the ways a shell ends.
#include "cli/shell/cli_shell.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli_fixture.h"
#include "core_fixture.h"
#include "nimo/core/kernel.h"
#include "nimo/core/memmgr.h"
#include "nimo/core/thread.h"

namespace {

using cli_test::Helper;
using cli_test::ShellSession;

// Exercises a whole shell from the far end of its pipe: keys go in, and the exact bytes that come
// back, or the arguments a test command recorded, are compared. A scenario builds a registry,
// opens a session on it, presses keys, and closes the session before freeing the registry. Test
// commands leave their arguments, thread name and stream state in shared variables, which the
// tests read once the command has finished. The prompt constant begins with a line end because the
// shell prints one before each prompt, and its visible part fills six columns, so the edited line
// starts at column 7.
constexpr const char* kPrompt = "\r\n917>: ";
constexpr const char* kUp = "\x1b[A";
constexpr const char* kDown = "\x1b[B";
constexpr const char* kLeft = "\x1b[D";

// Set to a marker by `with_shell`, so a command that did not run is told apart from one that ran
// without arguments.
std::string recorded_args;
std::string recorded_thread;
bool recorded_stdout_attached;

// Notes how it was called, then prints `ran:` and its arguments. The thread's name is copied as
// text because a command's own thread may be gone by the time a test looks.
void record(PipeSide*, NimoString* args, void*) {
    recorded_args = nimo_string_get_cstr(args);
    recorded_thread = nimo_thread_get_current()->name;
    // A write callback is present when the pipe was attached as this thread's output.
    recorded_stdout_attached = nimo_thread_get_current()->output.write_callback != nullptr;
    std::string text = "ran:" + recorded_args;
    nimo_thread_stdout_write(text.data(), text.size());
}

// Takes two routes out: `record` prints through the thread's standard output, then `raw!` is sent
// straight into the pipe. Without attached streams just the second reaches the terminal.
void write_to_pipe(PipeSide* pipe, NimoString* args, void* context) {
    record(pipe, args, context);
    pipe_send(pipe, "raw!", 4);
}

// A long-running command: stops on Ctrl+C or a broken pipe.
void wait_for_stop(PipeSide* pipe, NimoString*, void*) {
    while(!cli_is_pipe_broken_or_is_etx_next_char(pipe)) nimo_delay_ms(10);
    // Reached after Ctrl+C as well as after a break; a terminal that is still there sees it before
    // the next prompt.
    nimo_thread_stdout_write("stopped", 7);
}

// One command for each way of running: own thread, own thread with a smaller stack, the shell's
// thread, and without streams. With the built-in `help`, `?` and `exit` that makes seven names.
// The caller frees the registry.
CliRegistry* test_registry() {
    CliRegistry* registry = cli_registry_alloc();
    cli_registry_add_command(registry, "rec", CliCommandFlagDefault, record, nullptr);
    cli_registry_add_command_ex(registry, "wait", CliCommandFlagDefault, wait_for_stop, nullptr, 2048);
    cli_registry_add_command(registry, "inshell", CliCommandFlagUseShellThread, record, nullptr);
    cli_registry_add_command(registry, "raw", CliCommandFlagDontAttachStdio, write_to_pipe, nullptr);
    return registry;
}

// Runs `body` with a fresh shell over the test registry, on a fresh chip.
void with_shell(const std::function<void(ShellSession&)>& body) {
    recorded_args = "<not run>";
    core_test::run([&] {
        CliRegistry* registry = test_registry();
        {
            // The session closes in this inner scope, so no shell is using the registry when it is
            // freed.
            ShellSession session(registry);
            body(session);
        }
        cli_registry_free(registry);
    });
}

TEST(Shell, GreetsThenPrompts) {
    with_shell([](ShellSession& s) { EXPECT_EQ(s.greeting(), std::string("Hello") + kPrompt); });
}

TEST(Shell, RunsACommandInAThreadOfItsOwnWithThePipeAsStdio) {
    with_shell([](ShellSession& s) {
        // Two spaces are typed and one is taken as the separator, so the arguments keep the other.
        EXPECT_EQ(s.press("rec  a b\r"), std::string("rec  a b\r\nran: a b") + kPrompt);
        EXPECT_EQ(recorded_args, " a b");  // only the first space separates
        EXPECT_EQ(recorded_thread, "rec");
        EXPECT_TRUE(recorded_stdout_attached);
    });
}

TEST(Shell, RunsAShellThreadCommandInTheShellThread) {
    with_shell([](ShellSession& s) {
        // The output looks the same as for a command in its own thread; the recorded thread name
        // tells the two apart.
        EXPECT_EQ(s.press("inshell x\r"), std::string("inshell x\r\nran:x") + kPrompt);
        EXPECT_EQ(recorded_thread, "CliShell");
    });
}

TEST(Shell, DontAttachStdioLeavesThePipeToTheCommand) {
    with_shell([](ShellSession& s) {
        std::string output = s.press("raw\r");
        EXPECT_FALSE(recorded_stdout_attached);
        EXPECT_NE(output.find("raw!"), std::string::npos) << output;
        EXPECT_EQ(output.find("ran:"), std::string::npos) << output;  // went to the log instead
    });
}

TEST(Shell, UnknownCommand) {
    with_shell([](ShellSession& s) {
        // The message quotes the command word alone, without its arguments, and the prompt follows
        // as after any command.
        EXPECT_EQ(s.press("nope x\r"),
                  std::string("nope x\r\n\033[31mcould not find command `nope`, try `help`\033[0m") + kPrompt);
    });
}

TEST(Shell, KeysTypedWhileACommandRunsReachTheCommand) {
    with_shell([](ShellSession& s) {
        // The echo comes back without a prompt, which shows that the command is still running.
        EXPECT_EQ(s.press("wait\r"), "wait\r\n");
        // The first poll takes the `q` and drops it, a later one 10 ms on finds the Ctrl+C.
        // Neither key is echoed, because the command reads the pipe and not the line editor.
        EXPECT_EQ(s.press("q\x03"), std::string("stopped") + kPrompt);
    });
}

TEST(Shell, HelpListsBothRegistriesThreeToARow) {
    with_shell([](ShellSession& s) {
        std::string output = s.press("help\r");
        EXPECT_EQ(output.rfind("help\r\nAvailable commands:\r\n\033[32m", 0), 0u) << output;
        for(const char* name : {"rec", "wait", "inshell", "raw", "help", "?", "exit"}) {
            std::string cell = name + std::string(30 - strlen(name), ' ');
            EXPECT_NE(output.find(cell), std::string::npos) << name;
        }
        // Seven names: two full rows, then the seventh alone.
        EXPECT_NE(output.find(std::string(30 - 1, ' ') + "\033[0m\r\nFind out more: "), std::string::npos) << output;
        size_t rows = 0;
        // The echo and the heading end at offsets 4 and 25, so starting at 30 leaves their line
        // ends out of the count.
        for(size_t at = output.find("\r\n", 30); at != std::string::npos; at = output.find("\r\n", at + 2)) rows++;
        EXPECT_EQ(rows, 2u + 1u + 1u);  // two row ends, the end of the list, the prompt
        // The echo `?` and its line end take three characters, so the list starts at offset 3.
        EXPECT_EQ(s.press("?\r").find("Available commands:"), 3u);
    });
}

TEST(Shell, AGlobalCommandHidesABuiltin) {
    core_test::run([] {
        CliRegistry* registry = cli_registry_alloc();
        // Takes the name of a built-in. The registry passed in is asked first, so this command
        // runs and the shell goes on.
        cli_registry_add_command(registry, "exit", CliCommandFlagDefault, record, nullptr);
        {
            ShellSession s(registry);
            EXPECT_EQ(s.press("exit now\r"), std::string("exit now\r\nran:now") + kPrompt);
            EXPECT_FALSE(s.ended());
        }
        cli_registry_free(registry);
    });
}

// What reaches `rec` after typing `keys` and Enter.
struct EditCase {
    const char* name;
    // Raw bytes as a terminal would send them, without the final Enter.
    std::string keys;
    // What follows the command name and one space, after the blanks around the line are gone.
    std::string args;
};

class LineEditing : public testing::TestWithParam<EditCase> {};

// Checks the edited line by its effect and not by the screen: the arguments are compared after the
// session has closed.
TEST_P(LineEditing, ReachesTheCommand) {
    with_shell([](ShellSession& s) { s.press(GetParam().keys + "\r"); });
    EXPECT_EQ(recorded_args, GetParam().args);
}

// Word steps stop at the ends of runs. In `rec bc`, Home and two steps right pass 3 and stop at 4,
// where `a` makes `abc`. In `rec abc def`, two steps left stop at 8 and then 7, so `X` lands
// before the space. Ctrl+W on `foo..` removes the dots alone. Some literals are split before a
// `b`, since a hex escape would otherwise swallow that letter as another digit.
INSTANTIATE_TEST_SUITE_P(
    Keys, LineEditing,
    testing::Values(
        EditCase{"Plain", "rec abc", "abc"},
        EditCase{"InsertInTheMiddle", "rec abc\x1b[D\x1b[DX", "aXbc"},
        EditCase{"BackspaceInTheMiddle", "rec abcd\x1b[D\x08", "abd"},
        EditCase{"DelIsBackspace", "rec abcd\x7f", "abc"},
        EditCase{"HomeThenWordRight", "rec bc\x1b[H\x1b[1;5C\x1b[1;5Ca", "abc"},
        EditCase{"HomeThenEnd", "rec ab\x1b[H\x1b[Fc", "abc"},
        EditCase{"TildeHomeThenTildeEnd", "rec bc\x1b[1~\x1b[1;5C\x1b[1;5Ca\x1b[4~d", "abcd"},
        EditCase{"Utf8IsDropped", "rec a\xc3\xa9\xe2\x86\x92" "b", "ab"},
        EditCase{"HighBytesAreNoCursorKeys", "rec ab\x81\x85X", "abX"},
        EditCase{"CtrlWDeletesAWord", "rec foo bar\x17", "foo"},
        EditCase{"CtrlWDeletesPunctuationRun", "rec foo..\x17x", "foox"},
        EditCase{"CtrlLeftStopsAtTheSpaceRun", "rec abc def\x1b[1;5D\x1b[1;5DX", "abcX def"},
        EditCase{"LeftAtStartAndRightAtEndDoNothing", "\x1b[Drec a\x1b[C\x1b[Cb", "ab"},
        EditCase{"CtrlCDiscardsTheLine", "rec xyz\x03rec ok", "ok"},
        EditCase{"AltXIsIgnored", "rec a\x1bxb", "ab"},
        EditCase{"DeleteKeyInsertsNothing", "rec ab\x1b[3~c", "abc"},
        EditCase{"PageAndEndKeysInsertNothing", "rec a\x1b[5~\x1b[6~\x1b[4~\x1b[2~b", "ab"},
        EditCase{"FunctionKeysInsertNothing", "rec a\x1bOP\x1b[15~b", "ab"},
        EditCase{"TabWithinArgumentsInsertsNothing", "rec a\x1b\x1b" "b", "ab"},
        EditCase{"LeadingAndTrailingBlanksGo", "  rec a\t ", "a"}),
    [](const testing::TestParamInfo<EditCase>& info) { return info.param.name; });

// The exact terminal output of one key after the line `typed`.
struct EchoCase {
    const char* name;
    // Setup keys; what they print is read and thrown away. They may include Enter, to fill the
    // history first.
    std::string typed;
    std::string key;
    std::string output;
};

class KeyEcho : public testing::TestWithParam<EchoCase> {};

// The first press also empties the pipe, so the second returns the output of the tested key alone.
TEST_P(KeyEcho, Prints) {
    with_shell([](ShellSession& s) {
        s.press(GetParam().typed);
        EXPECT_EQ(s.press(GetParam().key), GetParam().output);
    });
}

// Columns are 7 plus the cursor's index: End after `abc` goes to 10. Backspace inside `abc`, with
// the cursor before `c`, steps back one, prints the `c` over the `b`, erases the leftover and
// steps back again. Ctrl+W inside `ab cd` cuts the `c` from index 3, so it works at column 10. A
// backspace with nothing to delete rings the bell, while cursor keys at an edge print nothing.
INSTANTIATE_TEST_SUITE_P(
    Keys, KeyEcho,
    testing::Values(
        EchoCase{"Character", "", "a", "a"},
        EchoCase{"InsertMode", "ac\x1b[D", "b", "\033[4hb\033[4l"},
        EchoCase{"BackspaceAtColumnZero", "", "\x08", "\x07"},
        EchoCase{"BackspaceAtEnd", "abc", "\x08", "\033[1D\033[0K"},
        EchoCase{"BackspaceInside", "abc\x1b[D", "\x08", "\033[1Dc\033[0K\033[1D"},
        EchoCase{"LeftAtColumnZero", "", kLeft, ""},
        EchoCase{"Left", "ab", kLeft, "\033[1D"},
        EchoCase{"Right", "ab\x1b[D", "\x1b[C", "\033[1C"},
        EchoCase{"Home", "abc", "\x1b[H", "\033[7G"},
        EchoCase{"End", "abc\x1b[H", "\x1b[F", "\033[10G"},
        EchoCase{"HomeTildeOne", "abc", "\x1b[1~", "\033[7G"},
        EchoCase{"EndTildeFour", "abc\x1b[H", "\x1b[4~", "\033[10G"},
        EchoCase{"HomeTildeSeven", "abc", "\x1b[7~", "\033[7G"},
        EchoCase{"EndTildeEight", "abc\x1b[H", "\x1b[8~", "\033[10G"},
        EchoCase{"HomeApplicationMode", "abc", "\x1bOH", "\033[7G"},
        EchoCase{"EndApplicationMode", "abc\x1b[H", "\x1bOF", "\033[10G"},
        EchoCase{"Utf8IsDropped", "ab", "\xc3\xa9", ""},
        EchoCase{"ByteOfTheLeftKeysNumberMovesNothing", "ab", "\x81", ""},
        EchoCase{"CtrlRight", "ab  cd\x1b[H", "\x1b[1;5C", "\033[9G"},
        EchoCase{"CtrlLeft", "abc", "\x1b[1;5D", "\033[7G"},
        EchoCase{"CtrlW", "ab cd", "\x17", "\033[10G\033[0K\033[10G"},
        EchoCase{"CtrlWInside", "ab cd\x1b[D", "\x17", "\033[10Gd\033[0K\033[10G"},
        EchoCase{"CtrlL", "ab", "\x0c", "\033[2J\033[3J\033[1;1H917>: ab\033[9G"},
        EchoCase{"CtrlC", "ab", "\x03", std::string("^C") + kPrompt},
        EchoCase{"EnterOnBlankLine", "   ", "\r", kPrompt},
        EchoCase{"AltX", "ab", "\x1bx", ""},
        EchoCase{"Delete", "ab", "\x1b[3~", ""},
        EchoCase{"EscThenSilence", "ab", "\x1b", ""},
        EchoCase{"UpWithNoHistory", "ab", kUp, ""},
        EchoCase{"UpShowsTheLastCommand", "rec 1\rab", kUp, "\033[1G917>: rec 1\033[0K"},
        EchoCase{"DownBackToTheTypedLine", "rec 1\rab\x1b[A", kDown, "\033[1G917>: ab\033[0K"}),
    [](const testing::TestParamInfo<EchoCase>& info) { return info.param.name; });

// The runs are `ab`, two spaces and `cd`. At the end of the line a further step stays at index 6
// but still sends its column.
TEST(ShellLine, CtrlRightWalksTheRuns) {
    with_shell([](ShellSession& s) {
        s.press("ab  cd\x1b[H");
        EXPECT_EQ(s.press("\x1b[1;5C"), "\033[9G");   // 2
        EXPECT_EQ(s.press("\x1b[1;5C"), "\033[11G");  // 4
        EXPECT_EQ(s.press("\x1b[1;5C"), "\033[13G");  // 6
        EXPECT_EQ(s.press("\x1b[1;5C"), "\033[13G");
    });
}

TEST(ShellLine, LongInputIsCappedWithTheBell) {
    with_shell([](ShellSession& s) {
        s.press("rec ");
        std::string output;
        // With `rec ` this types 4 + 1100 characters against a limit of 1024, so the bell must
        // ring before the loop ends.
        for(int i = 0; i < 11; i++) output += s.press(std::string(100, 'a'));
        EXPECT_NE(output.find('\x07'), std::string::npos);
        s.press("\r");
    });
    // The limit covers the whole line, so the name and its space leave 1020 letters for the
    // arguments.
    EXPECT_EQ(recorded_args, std::string(1024 - 4, 'a'));
}

TEST(ShellHistory, ARepeatedCommandIsStoredOnceAndMovesToTheFront) {
    with_shell([](ShellSession& s) {
        s.press("rec a\r");
        s.press("rec b\r");
        s.press("rec a\r");
        // The history now reads `rec a`, `rec b`. A second copy of `rec a` would answer the third
        // Up, which has to print nothing.
        EXPECT_EQ(s.press(kUp), "\033[1G917>: rec a\033[0K");
        EXPECT_EQ(s.press(kUp), "\033[1G917>: rec b\033[0K");
        EXPECT_EQ(s.press(kUp), "");
    });
}

TEST(ShellHistory, TheSameCommandTwiceLeavesOneEntry) {
    with_shell([](ShellSession& s) {
        s.press("rec ls\r");
        s.press("rec ls\r");
        EXPECT_EQ(s.press(kUp), "\033[1G917>: rec ls\033[0K");
        EXPECT_EQ(s.press(kUp), "");
    });
}

TEST(ShellHistory, KeepsTheNineNewest) {
    with_shell([](ShellSession& s) {
        // Ten commands go into nine places, so `rec 0`, the oldest, drops out.
        for(int i = 0; i < 10; i++) s.press("rec " + std::to_string(i) + "\r");
        std::string last;
        for(int i = 0; i < 9; i++) last = s.press(kUp);
        EXPECT_EQ(last, "\033[1G917>: rec 1\033[0K");
        EXPECT_EQ(s.press(kUp), "");
        // Eight steps return to the newest entry and the ninth to the line being typed, which is
        // empty here. One more has nowhere to go and prints nothing.
        for(int i = 0; i < 9; i++) last = s.press(kDown);
        EXPECT_EQ(last, "\033[1G917>: \033[0K");
        EXPECT_EQ(s.press(kDown), "");
    });
}

TEST(ShellHistory, EditingARecalledEntryEditsACopy) {
    with_shell([](ShellSession& s) {
        s.press("rec a\r");
        s.press("rec b\r");
        // Two steps up recall `rec a`, and the edit turns it into `rec z` as a new line of its
        // own.
        s.press(std::string(kUp) + kUp + "\x08z");
        // Up starts again from the newest entry, because the edited copy is now the current line
        // and no longer a place in the history. The next Up shows that `rec a` kept its text.
        EXPECT_EQ(s.press(kUp), "\033[1G917>: rec b\033[0K");
        EXPECT_EQ(s.press(kUp), "\033[1G917>: rec a\033[0K");
        s.press("\r");
        EXPECT_EQ(recorded_args, "a");
    });
}

TEST(ShellHistory, SubmittingARecalledEntryMovesItToTheFront) {
    with_shell([](ShellSession& s) {
        s.press("rec a\r");
        s.press("rec b\r");
        // Submitted without an edit, the older entry runs again and moves to the front. The order
        // becomes `rec a`, `rec b`, with nothing behind them.
        s.press(std::string(kUp) + kUp + "\r");
        EXPECT_EQ(recorded_args, "a");
        EXPECT_EQ(s.press(kUp), "\033[1G917>: rec a\033[0K");
        EXPECT_EQ(s.press(kUp), "\033[1G917>: rec b\033[0K");
        EXPECT_EQ(s.press(kUp), "");
    });
}

TEST(ShellEnd, CtrlDOnAnEmptyLineEndsTheShellWithoutAPrompt) {
    with_shell([](ShellSession& s) {
        // The output is the whole of `^D`: neither a line end nor a prompt follows it.
        EXPECT_EQ(s.press("\x04"), "^D");
        EXPECT_TRUE(s.ended());
    });
}

TEST(ShellEnd, ExitEndsTheShellWithoutAPrompt) {
    with_shell([](ShellSession& s) {
        EXPECT_EQ(s.press("exit\r"), "exit\r\n");
        EXPECT_TRUE(s.ended());
    });
}

TEST(ShellEnd, InputSentBeforeAHangUpIsStillRun) {
    with_shell([](ShellSession& s) {
        // Sent without reading anything back, so the keys may still be in the pipe when Alice is
        // freed. The shell has to work through them before it gives up on the broken pipe.
        s.type("rec late\r");
        s.hang_up();
    });
    EXPECT_EQ(recorded_args, "late");
}

TEST(ShellEnd, AHangUpStopsARunningCommandThenTheShell) {
    with_shell([](ShellSession& s) {
        s.press("wait\r");
        // The command sees the break in its own poll and returns; the shell then finds the pipe
        // broken too and ends. Both must have happened by the time the hang-up returns.
        s.hang_up();
        EXPECT_TRUE(s.ended());
    });
}

TEST(ShellEnd, ASessionGivesBackAllItsMemory) {
    core_test::run([] {
        // Measured before the registry is made and again after it is freed, so the figure covers
        // the registry, the pipe, the shell and the threads in between.
        size_t before = memmgr_get_free_heap();
        CliRegistry* registry = test_registry();
        {
            ShellSession s(registry);
            // One pass through the parts that allocate: a command thread, an unknown name, a
            // command in the shell's thread, history, completion on the recalled `nope`, a
            // discarded line, the list of commands, and a command stopped by the last Ctrl+C.
            s.press("rec a\rnope\rinshell\r\x1b[A\x1b[A\t\x03help\rwait\r\x03");
            s.press("exit\r");
        }
        cli_registry_free(registry);
        EXPECT_EQ(memmgr_get_free_heap(), before);
    });
}

// A greeting that prints nothing, so the prompt is the first output.
void greet_nothing(void*) {}

TEST(ShellEnd, AShellStartedOnABrokenPipeStillFreesItsSide) {
    core_test::run([] {
        size_t before = memmgr_get_free_heap();
        CliRegistry* registry = cli_registry_alloc();
        PipeSideBundle pipe = pipe_alloc(64, 1);
        CliShell* shell = cli_shell_alloc(greet_nothing, nullptr, pipe.bobs_side, registry, nullptr);
        // Hands Bob's side to the shell, so the test must not free it. If the shell skipped that
        // on its early way out, the heap check at the end would fail.
        cli_shell_free_pipe_on_exit(shell);
        // Alice goes before the shell starts, so its thread meets a pipe that is already broken.
        pipe_free(pipe.alices_side);
        cli_shell_start(shell);
        // The thread must have ended before the shell object is freed, and the shell must be gone
        // before the registry it was given.
        cli_shell_join(shell);
        cli_shell_free(shell);
        cli_registry_free(registry);
        EXPECT_EQ(memmgr_get_free_heap(), before);
    });
}

TEST(ShellNotification, PrintsTaggedLinesThenRedrawsTheLine) {
    with_shell([](ShellSession& s) {
        s.press(std::string("ab") + kLeft);
        std::string output;
        {
            // Printed from a thread of its own, because a notification from the shell's thread is
            // fatal. The text still belongs to this thread, which frees it once the call returns.
            Helper notifier([&] {
                NimoString* text = nimo_string_alloc_set_str("one\r\ntwo");
                cli_shell_notification_print(s.shell(), text);
                nimo_string_free(text);
            });
            output = s.read();
        }
        // Each line of the text gets its own tag, and the erase behind it removes what is left of
        // the prompt line it covers. Then prompt and line are drawn again, and the cursor returns
        // to column 7 + 1 = 8.
        EXPECT_EQ(output,
                  "\033[1G\033[96m[917]\033[0m one\033[0m\033[0K\r\n"
                  "\033[96m[917]\033[0m two\033[0m\033[0K\r\n"
                  "\033[1G917>: ab\033[0K\033[8G");
        s.press("c\r");  // the cursor is still between a and b
    });
    // The line submitted was `acb`, which no command is called, so the marker is still in place.
    EXPECT_EQ(recorded_args, "<not run>");
}

TEST(ShellNotification, WithoutAPromptTheTagIsNotification) {
    core_test::run([] {
        CliRegistry* registry = test_registry();
        PipeSideBundle pipe = pipe_alloc(1024, 1);
        CliShell* shell = cli_shell_alloc(greet_nothing, nullptr, pipe.bobs_side, registry, nullptr);
        cli_shell_free_pipe_on_exit(shell);
        cli_shell_start(shell);
        // A bare terminal is used because a `ShellSession` brings its own greeting and prompt.
        // This shell is given a null prompt.
        cli_test::Terminal terminal(pipe.alices_side);
        EXPECT_EQ(terminal.read(), "\r\n>: ");
        {
            Helper notifier([&] {
                NimoString* text = nimo_string_alloc_set_str("hi");
                cli_shell_notification_print(shell, text);
                nimo_string_free(text);
            });
            // Without a prompt text `>: ` takes three columns, so the empty line's cursor belongs
            // at column 4.
            EXPECT_EQ(terminal.read(), "\033[1G\033[96m[notification]\033[0m hi\033[0m\033[0K\r\n\033[1G>: \033[0K\033[4G");
        }
        // Hanging up is what ends this shell; joining it first would wait for a thread that still
        // has an open pipe to read.
        pipe_free(pipe.alices_side);
        cli_shell_join(shell);
        cli_shell_free(shell);
        cli_registry_free(registry);
    });
}

TEST(ShellMisuse, NotifyingFromTheShellThreadIsFatal) {
    core_test::CrashResult crash = core_test::run_crashing([] {
        CliRegistry* registry = cli_registry_alloc();
        // Static, so that the lambda can use it without a capture; one with captures would not
        // convert to the plain function pointer the registry takes.
        static CliShell* shell;
        // The flag matters: in a thread of its own the command would not be notifying from the
        // shell's thread.
        cli_registry_add_command(registry, "selfnote", CliCommandFlagUseShellThread,
                                 [](PipeSide*, NimoString* args, void*) { cli_shell_notification_print(shell, args); },
                                 nullptr);
        PipeSideBundle pipe = pipe_alloc(1024, 1);
        shell = cli_shell_alloc(greet_nothing, nullptr, pipe.bobs_side, registry, nullptr);
        cli_shell_start(shell);
        pipe_send(pipe.alices_side, "selfnote x\r", 11);
        // Gives the shell time to read the line and run the command, as otherwise the scenario
        // could finish before the crash.
        nimo_delay_ms(100);
    });
    EXPECT_EQ(crash.exit_code, 3) << crash.output;
    // The crash output must name the thread that broke the rule, which is the shell's.
    EXPECT_NE(crash.output.find("CliShell"), std::string::npos) << crash.output;
}

}  // namespace
