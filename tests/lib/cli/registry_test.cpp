// The command registry, and the helpers commands use: Ctrl+C polling and usage errors.
#include "cli/cli_registry.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core_fixture.h"
#include "nimo/core/memmgr.h"
#include "nimo/core/thread.h"

namespace {

// Tests the command registry on its own, without a shell, and then the two helpers that running
// commands call. Records are looked up by exact name and copied out, so the tests compare the
// fields of a local record with what was added. This callback and the next do nothing; they are
// two functions so that their addresses tell an old record from its replacement. The helper tests
// install Bob's side of a pipe as the test thread's standard input and output, and clear those
// callbacks before the side is freed.
void first(PipeSide*, NimoString*, void*) {}
void second(PipeSide*, NimoString*, void*) {}

// Wraps the name in a temporary string object, which is freed before returning. The result says
// whether the name was found; `command` is filled in on success.
bool lookup(CliRegistry* registry, const char* name, CliRegistryCommand* command) {
    NimoString* key = nimo_string_alloc_set_str(name);
    bool found = cli_registry_get_command(registry, key, command);
    nimo_string_free(key);
    return found;
}

TEST(Registry, SameNameReplacesTheRecord) {
    core_test::run([] {
        size_t before = memmgr_get_free_heap();
        CliRegistry* registry = cli_registry_alloc();
        int context = 0;
        cli_registry_add_command(registry, "help", CliCommandFlagDefault, first, nullptr);
        // Differs from the first record in callback, context, flags and stack, so a field left
        // over from the old one would show below.
        cli_registry_add_command_ex(registry, "help", CliCommandFlagParallelSafe, second, &context, 2048);
        CliRegistryCommand command{};
        ASSERT_TRUE(lookup(registry, "help", &command));
        EXPECT_EQ(command.execute_callback, second);
        EXPECT_EQ(command.context, &context);
        EXPECT_EQ(command.flags, CliCommandFlagParallelSafe);
        EXPECT_EQ(command.stack_depth, 2048u);
        // The command map is read between lock and unlock, and a size of 1 shows that the old
        // record was replaced, not kept beside the new one.
        cli_registry_lock(registry);
        EXPECT_EQ(cli_registry_get_commands(registry)->size(), 1u);
        cli_registry_unlock(registry);
        cli_registry_free(registry);
        EXPECT_EQ(memmgr_get_free_heap(), before);
    });
}

TEST(Registry, DefaultStackAndMissingNames) {
    core_test::run([] {
        CliRegistry* registry = cli_registry_alloc();
        cli_registry_add_command(registry, "echo", CliCommandFlagDefault, first, nullptr);
        CliRegistryCommand command{};
        ASSERT_TRUE(lookup(registry, "echo", &command));
        // The depth a command gets when it is added without one.
        EXPECT_EQ(command.stack_depth, 4096u);
        // Recognisable values that a failed lookup must leave alone; the pointer is compared but
        // not dereferenced.
        CliRegistryCommand untouched{reinterpret_cast<void*>(0x1234), nullptr, CliCommandFlagExternal, 7};
        // One name is a letter short of `echo` and the other a character longer, so neither a
        // prefix nor an extension counts as a match.
        EXPECT_FALSE(lookup(registry, "ech", &untouched));
        EXPECT_FALSE(lookup(registry, "echo2", &untouched));
        EXPECT_EQ(untouched.context, reinterpret_cast<void*>(0x1234));
        EXPECT_EQ(untouched.stack_depth, 7u);
        cli_registry_free(registry);
    });
}

TEST(Registry, LockIsRecursiveForIterators) {
    core_test::run([] {
        CliRegistry* registry = cli_registry_alloc();
        cli_registry_add_command(registry, "a", CliCommandFlagDefault, first, nullptr);
        // This thread keeps the lock while it looks up and adds. With a lock that its owner could
        // not take again, the next call would block for good.
        cli_registry_lock(registry);
        CliRegistryCommand command{};
        EXPECT_TRUE(lookup(registry, "a", &command));
        cli_registry_add_command(registry, "b", CliCommandFlagDefault, first, nullptr);
        cli_registry_unlock(registry);
        cli_registry_free(registry);
    });
}

// Internal linkage lets this struct share its name with the one in the pipe tests.
struct Misuse {
    const char* name;
    std::function<void(CliRegistry*)> action;
};

class RegistryMisuse : public testing::TestWithParam<Misuse> {};

TEST_P(RegistryMisuse, IsFatal) {
    auto action = GetParam().action;
    core_test::CrashResult crash = core_test::run_crashing([action] { action(cli_registry_alloc()); });
    EXPECT_EQ(crash.exit_code, 3) << crash.output;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RegistryMisuse,
    testing::Values(
        Misuse{"NameWithSpace",
               [](CliRegistry* r) { cli_registry_add_command(r, "two words", CliCommandFlagDefault, first, nullptr); }},
        Misuse{"NullName", [](CliRegistry* r) { cli_registry_add_command(r, nullptr, CliCommandFlagDefault, first, nullptr); }},
        Misuse{"NullCallback",
               [](CliRegistry* r) { cli_registry_add_command(r, "x", CliCommandFlagDefault, nullptr, nullptr); }},
        Misuse{"ShellThreadWithoutStdio",
               [](CliRegistry* r) {
                   // A command in the shell's thread shares that thread's standard streams, so
                   // asking for no streams at the same time is refused.
                   cli_registry_add_command(
                       r, "x", static_cast<CliCommandFlag>(CliCommandFlagUseShellThread | CliCommandFlagDontAttachStdio),
                       first, nullptr);
               }},
        Misuse{"NullRegistry", [](CliRegistry*) { cli_registry_lock(nullptr); }},
        Misuse{"UsageWithNullArgument", [](CliRegistry*) { cli_print_usage("cmd", nullptr, "x"); }}),
    [](const testing::TestParamInfo<Misuse>& info) { return info.param.name; });

// Runs `check` in a thread whose standard input and output are Bob's side,
// after `waiting` was sent from Alice; returns what Alice received.
struct PollResult {
    // What the poll answered: true when the command should stop.
    bool stop;
    // Bytes still in the pipe after the poll, which shows how much it consumed.
    size_t left_waiting;
};

// Polls once with `waiting` already in the pipe, and with Alice freed beforehand if `break_pipe`
// is set. The text must fit the 16 bytes, since nobody reads while it is sent.
PollResult poll_with(const std::string& waiting, bool break_pipe) {
    PollResult result{};
    core_test::run([&] {
        PipeSideBundle pipe = pipe_alloc(16, 1);
        pipe_send(pipe.alices_side, waiting.data(), waiting.size());
        if(break_pipe) pipe_free(pipe.alices_side);
        pipe_install_as_stdio(pipe.bobs_side);
        result.stop = cli_is_pipe_broken_or_is_etx_next_char(pipe.bobs_side);
        result.left_waiting = pipe_bytes_available(pipe.bobs_side);
        nimo_thread_set_stdout_callback(nullptr, nullptr);
        nimo_thread_set_stdin_callback(nullptr, nullptr);
        pipe_free(pipe.bobs_side);
        // A broken pipe has already lost Alice, so she is freed here just for the open one.
        if(!break_pipe) pipe_free(pipe.alices_side);
    });
    return result;
}

TEST(CommandUtils, PipeBrokenOrCtrlC) {
    struct Case {
        std::string waiting;
        bool broken;
        bool stop;
        size_t left_waiting;
    };
    // A poll takes at most one byte: from `q` and Ctrl+C it drops the `q`, answers false and
    // leaves the Ctrl+C for the next poll. An open, empty pipe answers false without waiting. On a
    // broken pipe the answer is true and the `q` stays unread.
    for(const Case& c : {Case{"", false, false, 0}, Case{"q", false, false, 0}, Case{"\x03", false, true, 0},
                         Case{"q\x03", false, false, 1}, Case{"", true, true, 0}, Case{"q", true, true, 1}}) {
        PollResult result = poll_with(c.waiting, c.broken);
        EXPECT_EQ(result.stop, c.stop) << c.waiting.size() << c.broken;
        EXPECT_EQ(result.left_waiting, c.left_waiting) << c.waiting.size() << c.broken;
    }
}

TEST(CommandUtils, PrintUsage) {
    std::string printed;
    core_test::run([&] {
        PipeSideBundle pipe = pipe_alloc(128, 1);
        pipe_install_as_stdio(pipe.bobs_side);
        cli_print_usage("top", "[interval]", "-x");
        nimo_thread_stdout_flush();
        // Sized to what has arrived, so the receive below has no missing bytes to wait for. The
        // flush before it is needed because the usage text has no line end of its own.
        printed.resize(pipe_bytes_available(pipe.alices_side));
        pipe_receive(pipe.alices_side, printed.data(), printed.size());
        nimo_thread_set_stdout_callback(nullptr, nullptr);
        nimo_thread_set_stdin_callback(nullptr, nullptr);
        pipe_free(pipe.bobs_side);
        pipe_free(pipe.alices_side);
    });
    EXPECT_EQ(printed, "top: illegal option -- -x\r\nusage: top [interval]");
}

}  // namespace
