// The start-up hook: the record "cli" with the target's command and every row
// of the command table.
#include <gtest/gtest.h>

#include <string>

#include "applications.h"
#include "applications/services/cli/cli_commands.h"
#include "core_fixture.h"
#include "nimo/core/record.h"

namespace {

// One expected command, used twice: against the generated table row by row and against the
// published registry by name. A callback is compared by address, so two rows may share one, as
// "echo" and "echo_flagged" do.
struct Expected {
    const char* name;
    CliCommandExecuteCallback callback;
    size_t stack;
    uint8_t flags;
};

// The test's table (tests/CMakeLists.txt) and the target's command before it.
const Expected kExpected[] = {
    {"device_info", cli_command_device_info, 4096, CliCommandFlagParallelSafe},
    {"free_blocks", cli_command_free_blocks, 2048, 0},
    {"echo", cli_command_echo, 2048, 0},
    {"uptime", cli_command_uptime, 2048, 0},
    {"top", cli_command_top, 2048, 0},
    {"free", cli_command_free, 2048, 0},
    {"log", cli_command_log, 2048, 0},
    {"echo_flagged", cli_command_echo, 3072, CliCommandFlagParallelSafe | CliCommandFlagExternal},
};

TEST(CliHook, TheGeneratedTableKeepsTheRowsInOrderWithTheirFlags) {
    // This must stop the test, because a count above 7 would make the loop read past the eight
    // entries of kExpected.
    ASSERT_EQ(VARDEL_CLI_COMMANDS_COUNT, 7u);
    for(size_t i = 0; i < VARDEL_CLI_COMMANDS_COUNT; i++) {
        // Entry 0 is the target's device_info, which is not in the generated table, so table row 0
        // matches entry 1 (free_blocks) and row 6 matches entry 7 (echo_flagged).
        const Expected& expected = kExpected[i + 1];
        EXPECT_STREQ(VARDEL_CLI_COMMANDS[i].name, expected.name);
        EXPECT_EQ(VARDEL_CLI_COMMANDS[i].callback, expected.callback) << expected.name;
        EXPECT_EQ(VARDEL_CLI_COMMANDS[i].stack_size, expected.stack) << expected.name;
        EXPECT_EQ(VARDEL_CLI_COMMANDS[i].flags, expected.flags) << expected.name;
    }
}

TEST(CliHook, PublishesTheRegistryWithTheTargetsCommandAndEveryRow) {
    core_test::run([] {
        cli_on_system_start();
        auto* registry = static_cast<CliRegistry*>(nimo_record_open(RECORD_CLI));
        ASSERT_NE(registry, nullptr);
        cli_registry_lock(registry);
        // Together with the lookups below, the equal size rules out extra commands: eight distinct
        // names found among eight entries.
        EXPECT_EQ(cli_registry_get_commands(registry)->size(), std::size(kExpected));
        cli_registry_unlock(registry);
        for(const Expected& expected : kExpected) {
            NimoString* name = nimo_string_alloc_set_str(expected.name);
            // Zeroed first, so after a failed lookup the checks below compare against null and 0
            // instead of indeterminate values.
            CliRegistryCommand command{};
            EXPECT_TRUE(cli_registry_get_command(registry, name, &command)) << expected.name;
            EXPECT_EQ(command.execute_callback, expected.callback) << expected.name;
            EXPECT_EQ(command.stack_depth, expected.stack) << expected.name;
            EXPECT_EQ(command.flags, expected.flags) << expected.name;
            EXPECT_EQ(command.context, nullptr) << expected.name;
            nimo_string_free(name);
        }
        nimo_record_close(RECORD_CLI);
    });
}

}  // namespace
