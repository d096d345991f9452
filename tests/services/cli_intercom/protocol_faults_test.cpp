// A host that breaks the channel's protocol: nothing it sends may crash the
// device, change the state, or stall the link for the other channels.
#include <atomic>
#include <string>

#include "cli_intercom_fixture.h"
#include "core_fixture.h"
#include "nimo/core/kernel.h"

namespace cli_intercom_test {

namespace {

std::atomic<bool> deaf_released{false};

// A command that never reads its input until the test lets it go.
void deaf(PipeSide* pipe, NimoString*, void*) {
    pipe_send(pipe, "deaf\r\n", 6);
    while(!deaf_released) nimo_delay_ms(1);
}

// A second greeting, and the prompt behind it.
bool fresh_prompt(const std::string& text) {
    const size_t first = text.find(kGreeting);
    const size_t second = text.rfind(kGreeting);
    return first != second && text.find(kPrompt, second) != std::string::npos;
}

TEST_F(CliIntercomTest, DataAndDisconnectWithoutACommandLineAreDropped) {
    run_service([&] {
        type("abc");
        disconnect();
        nimo_delay_ms(20);
        EXPECT_TRUE(device_messages().text.empty());
        spawn();
        ASSERT_TRUE(wait_for_text(kPrompt));
        nimo_delay_ms(30);
        EXPECT_EQ(device_messages().text.find("abc"), std::string::npos) << device_messages().text;
    });
    EXPECT_TRUE(log_has("Data while no command line is open, dropped 3 bytes"));
    EXPECT_TRUE(log_has("Disconnect while no command line is open"));
    EXPECT_FALSE(log_has("[CRASH]"));
}

TEST_F(CliIntercomTest, MalformedMessagesAreLoggedAndDropped) {
    const std::vector<std::vector<uint8_t>> malformed = {
        {0x85, 'a'},        // length past the frame's payload
        {0x81, 'a', 'b'},   // length short of it
        {0xC0},             // type 3
        {},                 // empty frame
        {0x41, 'x'},        // Disconnect with a payload
        {0x01, 'x'},        // Spawn with a payload
    };
    run_service([&] {
        for(const auto& message : malformed) send_message(message);
        nimo_delay_ms(30);
        EXPECT_EQ(device_messages().data_messages, 0u);
        EXPECT_EQ(service->cli_shell, nullptr);
        spawn();
        ASSERT_TRUE(wait_for_text(kPrompt));
        for(const auto& message : malformed) send_message(message);
        nimo_delay_ms(30);
        EXPECT_NE(service->cli_shell, nullptr);
        const size_t before = device_messages().text.size();
        type("exit\r");
        ASSERT_TRUE(wait_for_disconnects(1));
        EXPECT_EQ(device_messages().text.find('a', before), std::string::npos);
    });
    EXPECT_EQ(log_count("[E][CliIntercom] \033[0mDropped malformed message"), 2 * malformed.size());
    EXPECT_FALSE(log_has("[CRASH]"));
}

TEST_F(CliIntercomTest, ACommandIgnoringItsInputNeverStallsTheLink) {
    deaf_released = false;
    intercom_test::Received lights;
    run_service([&] {
        IntercomChannel* lights_channel = open_both_ways(IntercomChannelIdStatusLights, &lights);
        (void)lights_channel;
        cli_registry_add_command(registry, "deaf", CliCommandFlagDefault, deaf, nullptr);
        spawn();
        ASSERT_TRUE(wait_for_text(kPrompt));
        type("deaf\r");
        ASSERT_TRUE(wait_for_text("deaf\r\n"));
        // Far more than the shell's pipe and the service's stream hold.
        type(std::string(4000, 'x'));
        const std::vector<uint8_t> probe = {1, 2, 3};
        host.send(intercom_test::make_frame(IntercomChannelIdStatusLights, probe));
        ASSERT_TRUE(wait_until([&] { return lights.payloads.size() == 1; }, 500))
            << "the link's receive thread is held by the command line";
        deaf_released = true;
        disconnect();
        ASSERT_TRUE(wait_idle(2000));
        spawn();
        ASSERT_TRUE(wait_until([&] { return fresh_prompt(device_messages().text); }, 2000));
    });
    EXPECT_TRUE(log_has("Input stream full, dropped"));
    EXPECT_FALSE(log_has("[CRASH]"));
}

}  // namespace

}  // namespace cli_intercom_test
