// Opening, using and closing the remote command line from the host's side.
#include <cstring>
#include <string>

#include "cli_intercom_fixture.h"
#include "core_fixture.h"
#include "nimo/core/kernel.h"

namespace cli_intercom_test {

namespace {

// Prints "said: " and not "say", so its output cannot be mistaken for the echo of the typed
// command: "say hello" is echoed, but "said: hello" comes from here.
void say(PipeSide* pipe, NimoString* args, void*) {
    std::string line = std::string("said: ") + nimo_string_get_cstr(args) + "\r\n";
    pipe_send(pipe, line.data(), line.size());
}

// Longer than several messages.
void shout(PipeSide* pipe, NimoString*, void*) {
    // With the line break this makes 302 bytes, which need at least five messages of up to 63
    // bytes.
    std::string line(300, 'A');
    line += "\r\n";
    pipe_send(pipe, line.data(), line.size());
}

// Continues behind each match, so matches do not overlap. The part must not be empty, because the
// search would then stay at the same place for ever.
size_t count(const std::string& text, const std::string& part) {
    size_t found = 0;
    for(size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) found++;
    return found;
}

// Adds two commands and a common opening. Its helpers belong inside the body given to run_service,
// since the registry pointer is null until then.
class SessionTest : public CliIntercomTest {
protected:
    void add_commands() {
        cli_registry_add_command(registry, "say", CliCommandFlagDefault, say, nullptr);
        cli_registry_add_command(registry, "shout", CliCommandFlagDefault, shout, nullptr);
    }
    // Returns once the first prompt has arrived, so keys typed afterwards meet a shell that is
    // ready for them.
    void open_session() {
        add_commands();
        spawn();
        ASSERT_TRUE(wait_for_text(kPrompt)) << device_messages().text;
    }
};

TEST_F(SessionTest, SpawnShowsTheGreetingThenThePrompt) {
    run_service([&] {
        spawn();
        ASSERT_TRUE(wait_for_text(kPrompt));
        DeviceMessages messages = device_messages();
        // The greeting must be the very first thing sent, with nothing in front of it.
        EXPECT_EQ(messages.text.rfind(kGreeting, 0), 0u) << messages.text;
        EXPECT_NE(messages.text.find(std::string("\r\n") + kPrompt), std::string::npos) << messages.text;
        EXPECT_TRUE(messages.faults.empty());
        EXPECT_EQ(messages.disconnects, 0u);
    });
    EXPECT_TRUE(log_has("[D][CliIntercom] \033[0mProtocolSpawn"));
}

TEST_F(SessionTest, KeysReachTheShellAndOutputComesBackInSmallMessages) {
    run_service([&] {
        open_session();
        // Marks the end of the first prompt, so the waits below accept just what the command
        // causes and not text that was already there.
        const size_t before = device_messages().text.size();
        type("say hello\r");
        ASSERT_TRUE(wait_for_text("said: hello\r\n", 500, before));
        ASSERT_TRUE(wait_for_text(kPrompt, 500, before));
        type("shout\r");
        // An unbroken run of 300 letters in the joined payloads shows that the pieces arrive in
        // order, with nothing lost or inserted between them.
        ASSERT_TRUE(wait_for_text(std::string(300, 'A'), 500));
        DeviceMessages messages = device_messages();
        // Exactly 63 and not merely at most 63: the long output has to fill a message completely
        // without going over the limit.
        EXPECT_EQ(messages.largest_payload, 63u);
        EXPECT_TRUE(messages.faults.empty());
    });
}

TEST_F(SessionTest, HelpListsTheCommands) {
    run_service([&] {
        open_session();
        const size_t before = device_messages().text.size();
        type("help\r");
        ASSERT_TRUE(wait_for_text("shout", 500, before));
        ASSERT_TRUE(wait_for_text(kPrompt, 500, before + 1));
        EXPECT_LE(device_messages().largest_payload, 63u);
    });
}

TEST_F(SessionTest, DisconnectFromTheHostClosesTheShell) {
    run_service([&] {
        open_session();
        disconnect();
        ASSERT_TRUE(wait_idle());
        // Gives the device time to answer before the check that it does not: a close asked for by
        // the host brings no Disconnect back.
        nimo_delay_ms(50);
        EXPECT_EQ(device_messages().disconnects, 0u);
        // A fresh command line afterwards.
        spawn();
        // The text still holds the first session, so the new prompt is the second one, and
        // likewise the greeting.
        ASSERT_TRUE(wait_until([&] { return count(device_messages().text, kPrompt) == 2; }, 500));
        EXPECT_EQ(count(device_messages().text, kGreeting), 2u);
    });
    EXPECT_TRUE(log_has("ProtocolDisconnect"));
}

TEST_F(SessionTest, ExitMakesTheDeviceDisconnect) {
    run_service([&] {
        open_session();
        type("exit\r");
        ASSERT_TRUE(wait_for_disconnects(1));
        // The Disconnect can reach the host before the service has put its shell away, and a Spawn
        // sent in between would meet a command line that is still open.
        ASSERT_TRUE(wait_idle());
        spawn();
        ASSERT_TRUE(wait_until([&] { return count(device_messages().text, kPrompt) == 2; }, 500));
        // Still the one from "exit": opening the next command line sends no further Disconnect.
        EXPECT_EQ(device_messages().disconnects, 1u);
    });
}

TEST_F(SessionTest, CtrlDEndsTheShellToo) {
    run_service([&] {
        open_session();
        // Ctrl+D works as a single key, with no Enter behind it, and ends in the same Disconnect
        // as "exit".
        type("\x04");
        ASSERT_TRUE(wait_for_disconnects(1));
        ASSERT_TRUE(wait_idle());
    });
}

TEST_F(SessionTest, ASecondSpawnLeavesTheOpenCommandLineAlone) {
    run_service([&] {
        open_session();
        spawn();
        // Time for a second greeting to appear, without which the count of one would prove
        // nothing.
        nimo_delay_ms(50);
        EXPECT_EQ(count(device_messages().text, kGreeting), 1u);
        const size_t before = device_messages().text.size();
        // An answer now shows that the shell opened first still receives keys after the refused
        // Spawn.
        type("say still here\r");
        ASSERT_TRUE(wait_for_text("said: still here", 500, before));
    });
    EXPECT_TRUE(log_has("Spawn while a command line is open"));
}

}  // namespace

}  // namespace cli_intercom_test
