// nvm_test as an operator types it: the nested shell's greeting and prompt,
// each sub-command's output, and the way back to the outer shell.
#include <gtest/gtest.h>

#include <string>

#include "applications/services/nvm/nvm.h"
#include "applications/system/nvm_test/nvm_test.h"
#include "bus.h"
#include "cli_fixture.h"
#include "core_fixture.h"
#include "internal_flash.h"
#include "nimo/core/record.h"

namespace {

// The leading line break belongs to the prompt, so the outputs expected below stop before it.
constexpr const char* kPrompt = "\r\nnvm_test>: ";

class NvmTestCommand : public testing::Test {
protected:
    void SetUp() override { flash.map(); }
    // Runs before the fixture's members are destroyed, so the flash is unmapped while its object
    // still exists.
    void TearDown() override { sim::board::unmap_all(); }

    // The outer shell with nvm_test in its registry, the NVM service started, and nvm_test entered.
    static void in_nvm_test(const std::function<void(cli_test::ShellSession&)>& body) {
        core_test::run([&] {
            nimo_record_create("wifi", nullptr);
            nvm_on_system_start();
            CliRegistry* registry = cli_registry_alloc();
            cli_registry_add_command_ex(registry, "nvm_test", CliCommandFlagDefault, nvm_test_command, nullptr, 2048);
            {
                // The inner scope ends the session before the registry it was given is freed.
                cli_test::ShellSession session(registry);
                std::string greeting = session.press("nvm_test\r");
                EXPECT_NE(greeting.find("+----------------------------+\r\n| Welcome to nvm test shell! |\r\n"
                                        "+----------------------------+\r\nRead the manual: "),
                          std::string::npos)
                    << greeting;
                // The last prompt must start exactly one prompt length before the end, so nothing
                // may be printed after it.
                EXPECT_EQ(greeting.rfind(kPrompt), greeting.size() - std::string(kPrompt).size()) << greeting;
                body(session);
                // The outer shell's own prompt shows that control came back from the nested shell,
                // so a body must leave the session at the nvm_test prompt.
                EXPECT_EQ(session.press("exit\r"), "exit\r\n\r\n917>: ");
            }
            cli_registry_free(registry);
        });
    }

    sim::board::InternalFlash flash;
};

// What a sub-command prints between its echoed line and the next prompt.
std::string output_of(cli_test::ShellSession& session, const std::string& line) {
    return cli_test::output_of(session, line, kPrompt);
}

TEST_F(NvmTestCommand, WriteReadAndDeleteByKey) {
    in_nvm_test([](cli_test::ShellSession& session) {
        // Keys are typed in decimal and echoed in hex. Data is read back in upper case without
        // zero padding, so bytes 0a 0b show as "AB", and FF 00 a5 below as "FF0A5". Key 1048575 is
        // 0xFFFFF, the largest that fits in 20 bits.
        EXPECT_EQ(output_of(session, "write 5 0a0b"), "Wrote 2 bytes to key 0x5\r\n");
        EXPECT_EQ(output_of(session, "read 5"), "Read 2 bytes: AB\r\n");
        EXPECT_EQ(output_of(session, "write 1048575 FF00a5"), "Wrote 3 bytes to key 0xFFFFF\r\n");
        EXPECT_EQ(output_of(session, "read 1048575"), "Read 3 bytes: FF0A5\r\n");
        EXPECT_EQ(output_of(session, "del 5"), "Deleted key 0x5\r\n");
        EXPECT_EQ(output_of(session, "del 5"), "Failed to find key 0x5\r\n");
        EXPECT_EQ(output_of(session, "read 5"), "Failed to find key 0x5\r\n");
    });
}

TEST_F(NvmTestCommand, ReadShowsAtMostAHundredBytes) {
    in_nvm_test([](cli_test::ShellSession& session) {
        // 200 hex digits make 100 bytes of 0x11, the largest write accepted. Each byte prints as
        // two digits, so the output has the same 200 characters as the input.
        EXPECT_EQ(output_of(session, "write 7 " + std::string(200, '1')), "Wrote 100 bytes to key 0x7\r\n");
        EXPECT_EQ(output_of(session, "read 7"), "Read 100 bytes: " + std::string(200, '1') + "\r\n");
    });
}

TEST_F(NvmTestCommand, MalformedArgumentsPrintTheUsage) {
    in_nvm_test([](cli_test::ShellSession& session) {
        // The cases cover a missing or non-numeric key, missing data, an odd number of digits
        // (0a0, a) and a character that is not hex (0g). Usage lines end in a bare carriage
        // return, unlike the other messages.
        const std::pair<const char*, const char*> cases[] = {
            {"read", "Usage: read <key>\r"},
            {"read x1", "Usage: read <key>\r"},
            {"del", "Usage: del <key>\r"},
            {"write", "Usage: write <key> <hex data>\r"},
            {"write 5", "Usage: write <key> <hex data>\r"},
            {"write 5 0a0", "Usage: write <key> <hex data>\r"},
            {"write 5 0g", "Usage: write <key> <hex data>\r"},
            {"write 5 a", "Usage: write <key> <hex data>\r"},
        };
        for(const auto& [line, usage] : cases) EXPECT_EQ(output_of(session, line), usage) << line;
        // 202 digits are 101 bytes, one over the limit. The read that follows shows that none of
        // the rejected writes to key 5 stored anything.
        EXPECT_EQ(output_of(session, "write 5 " + std::string(202, 'a')), "Data too long: 101 > 100\r\n");
        EXPECT_EQ(output_of(session, "read 5"), "Failed to find key 0x5\r\n");
        // A key beyond the store's 20 bits reaches no object.
        EXPECT_EQ(output_of(session, "write -1 00"), "Failed to write 1 bytes to key 0xFFFFFFFF\r\n");
        // 1114113 is 0x100000 + 0x10001, so it needs a 21st bit. A read reports such a key as not
        // found, whereas the write above reports a failure.
        EXPECT_EQ(output_of(session, "read 1114113"), "Failed to find key 0x110001\r\n");
    });
}

TEST_F(NvmTestCommand, TheSelfTestPassesAndLeavesOnlyItsCounter) {
    in_nvm_test([](cli_test::ShellSession& session) {
        EXPECT_EQ(output_of(session, "test"), "Write/read key 0x10000 OK\r\nDelete key 0x10000 OK\r\nCounter 0x10002 OK\r\n");
        EXPECT_EQ(output_of(session, "read 65536"), "Failed to find key 0x10000\r\n");
        // 65538 is 0x10002, the counter's key. The message differs from the not-found one for
        // 65536, so an entry remains there although read can't return it as data. The second run
        // then shows that the self-test also passes with that counter already present.
        EXPECT_EQ(output_of(session, "read 65538"), "Failed to read 4 bytes from key 0x10002\r\n");
        EXPECT_EQ(output_of(session, "test"), "Write/read key 0x10000 OK\r\nDelete key 0x10000 OK\r\nCounter 0x10002 OK\r\n");
    });
}

TEST_F(NvmTestCommand, EraseTakesEveryObject) {
    in_nvm_test([](cli_test::ShellSession& session) {
        // 65537 is 0x10001. Writing it first gives the erase something to remove, so the final
        // not-found answer proves the erase worked and not just that the store began empty.
        EXPECT_EQ(output_of(session, "write 65537 01"), "Wrote 1 bytes to key 0x10001\r\n");
        EXPECT_EQ(output_of(session, "erase"), "Erasing nvm storage...\rSuccessfully erased nvm storage\r");
        EXPECT_EQ(output_of(session, "read 65537"), "Failed to find key 0x10001\r\n");
    });
}

}  // namespace
