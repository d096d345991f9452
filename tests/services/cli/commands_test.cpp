// The general-purpose commands through a shell over the system registry: what
// each prints, as the terminal receives it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nimo/core/kernel.h"
#include "nimo/core/memmgr.h"
#include "nimo/core/record.h"
#include "nimo/core/thread.h"
#include "nimo_hal/info.h"
#include "np.h"
#include "sl_wifi.h"
#include "system_cli.h"
#include "version/version.h"

namespace {

using cli_commands_test::output_of;
using cli_commands_test::with_system_cli;
using cli_test::ShellSession;

// Splits at CR LF and drops the line ends. Text after the last one is kept but tagged: "a\r\nb"
// gives "a" and "b <unterminated>", so a missing line end fails a comparison instead of passing
// unnoticed. Empty text gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for(size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(text.substr(start, end - start));
    }
    if(start < text.size()) lines.push_back(text.substr(start) + " <unterminated>");
    return lines;
}

struct EchoCase {
    const char* line;
    const char* output;
};

TEST(CliCommands, EchoPrintsItsArgumentsAndALineEnd) {
    // Only the one space after the command name is removed, so a second one is printed. The case
    // with percent signs shows that the arguments are not used as a format string.
    const EchoCase cases[] = {
        {"echo hello", "hello\r\n"},
        {"echo", "\r\n"},
        {"echo  two  spaces", " two  spaces\r\n"},
        {"echo 100% %s %d", "100% %s %d\r\n"},
    };
    with_system_cli([&](ShellSession& s) {
        for(const EchoCase& c : cases) EXPECT_EQ(output_of(s, c.line), c.output) << c.line;
    });
}

// `at_ms` is the absolute tick at which the command runs, not a delay.
struct UptimeCase {
    uint32_t at_ms;
    const char* output;
};

class Uptime : public ::testing::TestWithParam<UptimeCase> {};

TEST_P(Uptime, PrintsDaysHoursMinutesSecondsWithoutALineEnd) {
    with_system_cli([](ShellSession& s) {
        // Starting the shell has already used some ticks, so only the remainder is waited. The
        // target has to lie ahead of the current tick, or the unsigned difference would wrap into
        // a very long delay.
        nimo_delay_tick(GetParam().at_ms - nimo_get_tick());
        EXPECT_EQ(output_of(s, "uptime"), GetParam().output);
    });
}

// 90,061,000 ms is one day, one hour, one minute and one second, so each field has to carry
// correctly. 45 days are 3,888,000,000 ms, which fits in 32 unsigned bits but is more than a
// signed 32-bit value can hold.
INSTANTIATE_TEST_SUITE_P(CliCommands, Uptime,
                         ::testing::Values(UptimeCase{59'000, "Uptime: 00d 00h 00m 59s"},
                                           UptimeCase{90'061'000, "Uptime: 01d 01h 01m 01s"},
                                           UptimeCase{86'399'000, "Uptime: 00d 23h 59m 59s"},
                                           UptimeCase{3'888'000'000u, "Uptime: 45d 00h 00m 00s"}));

TEST(CliCommands, FreePrintsTheMemoryManagersFigures) {
    with_system_cli([](ShellSession& s) {
        std::vector<std::string> lines = lines_of(output_of(s, "free"));
        const char* const labels[] = {"Free heap size",     "Total heap size", "Minimum heap size",
                                      "Maximum heap block", "Pool free",       "Maximum pool block"};
        ASSERT_EQ(lines.size(), std::size(labels));
        std::vector<size_t> values;
        for(size_t i = 0; i < lines.size(); i++) {
            std::string label = std::string(labels[i]) + ": ";
            // rfind() from position 0 matches only at the start, so this is a prefix check. The
            // digits test after it also catches a missing line end, because lines_of() would have
            // added its tag.
            ASSERT_EQ(lines[i].rfind(label, 0), 0u) << lines[i];
            std::string digits = lines[i].substr(label.size());
            ASSERT_FALSE(digits.empty());
            ASSERT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << lines[i];
            values.push_back(std::stoul(digits));
        }
        size_t free_heap = values[0], total = values[1], minimum = values[2], max_block = values[3];
        // Total size and pool figures can be compared with a fresh call, but the free heap moves
        // while the command and the test allocate. Its figures are therefore checked only against
        // each other.
        EXPECT_EQ(total, memmgr_get_total_heap());
        EXPECT_EQ(total, 156'792u);
        EXPECT_LT(free_heap, total);
        EXPECT_LE(minimum, free_heap);
        EXPECT_LE(max_block, free_heap);
        EXPECT_GT(max_block, 0u);
        EXPECT_EQ(values[4], memmgr_pool_get_free());
        EXPECT_EQ(values[5], memmgr_pool_get_max_block());
    });
}

TEST(CliCommands, FreeBlocksPrintsOneLinePerFreeBlock) {
    with_system_cli([](ShellSession& s) {
        std::vector<std::string> lines = lines_of(output_of(s, "free_blocks"));
        ASSERT_FALSE(lines.empty());
        // The number of blocks depends on the heap's state at that moment, so only the form of the
        // output is checked.
        for(const std::string& line : lines) EXPECT_EQ(line.find("<unterminated>"), std::string::npos) << line;
    });
}

TEST(CliCommands, DeviceInfoPrintsEveryPropertyWithItsKeyPadded) {
    sim::np::reset();
    with_system_cli([](ShellSession& s) {
        // The command waits until the network processor is up, so the Wi-Fi driver is initialised
        // and its record created before it runs.
        sl_wifi_device_configuration_t config{};
        sl_wifi_init(&config, nullptr, nullptr);
        nimo_record_create("wifi", nullptr);
        std::vector<std::string> lines = lines_of(output_of(s, "device_info"));
        ASSERT_EQ(lines.size(), 26u);
        // Keys are padded to 30 columns: this one has 18 characters and so gets 12 spaces before
        // the colon.
        EXPECT_EQ(lines[0], std::string("sl_firmware_commit") + std::string(12, ' ') + ": " + version_get_githash(nullptr));
        for(const std::string& line : lines) {
            // 30 columns of key and two of ": " make 32, so a longer line is one whose value isn't
            // empty.
            ASSERT_GT(line.size(), 32u) << line;
            std::string key = line.substr(0, line.find(' '));
            EXPECT_EQ(key.rfind("sl_", 0), 0u) << line;
            EXPECT_EQ(key.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_"), std::string::npos) << line;
            EXPECT_EQ(line.find_first_not_of(' ', key.size()), 30u) << line;
            EXPECT_EQ(line.compare(30, 2, ": "), 0) << line;
        }
    });
    // Takes the simulated processor down again, since a later test relies on finding it not ready.
    sim::np::reset();
}

// Without a network processor the properties cannot be read; the wait must
// neither hold the terminal for good nor skip the properties once it is up.
constexpr const char* kWaiting = "Waiting for the network processor...\r\nPress CTRL+C to stop...\r\n";

TEST(CliCommands, DeviceInfoWaitsForTheNetworkProcessorUntilCtrlC) {
    with_system_cli([](ShellSession& s) {
        EXPECT_EQ(s.press("device_info\r"), std::string("device_info\r\n") + kWaiting);
        // Five seconds of silence show that the notice is printed once and not on each check, and
        // that the command is still waiting: no prompt has come back.
        nimo_delay_ms(5000);
        EXPECT_EQ(s.read(), "");
        EXPECT_EQ(cli_commands_test::stop(s), cli_commands_test::kPrompt);
    });
}

TEST(CliCommands, DeviceInfoGoesOnOnceTheNetworkProcessorIsUp) {
    sim::np::reset();
    with_system_cli([](ShellSession& s) {
        EXPECT_EQ(s.press("device_info\r"), std::string("device_info\r\n") + kWaiting);
        // Brought up while the command is already waiting. It must notice this by itself, within
        // the 100 ms below, and go on to the properties.
        sl_wifi_device_configuration_t config{};
        sl_wifi_init(&config, nullptr, nullptr);
        nimo_record_create("wifi", nullptr);
        nimo_delay_ms(100);
        std::string shown = s.read();
        EXPECT_EQ(shown.rfind("sl_firmware_commit ", 0), 0u) << shown;
        // The key has 11 characters, so 19 spaces fill the 30 columns. "unknown" here would mean
        // that the command went on before the address could be read.
        EXPECT_EQ(shown.find(std::string("sl_wifi_mac") + std::string(19, ' ') + ": unknown"), std::string::npos) << shown;
        EXPECT_NE(shown.find(cli_commands_test::kPrompt), std::string::npos) << shown;
    });
    sim::np::reset();
}

TEST(CliCommands, GreetingEndsWithTheFirmwareVersion) {
    std::string received;
    core_test::run([&] {
        PipeSideBundle pipe = pipe_alloc(1024, 1);
        {
            // The greeting is printed from a helper thread that has the pipe as its stdio. The
            // flush pushes out what is still buffered, and the inner block ends the helper before
            // the other end is read.
            cli_test::Helper greeter([&] {
                pipe_install_as_stdio(pipe.bobs_side);
                cli_main_motd(nullptr);
                nimo_thread_stdout_flush();
            });
        }
        received = cli_test::Terminal(pipe.alices_side).read();
        pipe_free(pipe.bobs_side);
        pipe_free(pipe.alices_side);
    });
    const Version* v = version_get();
    // The version part is built from the same record the command prints, so the test holds for any
    // build, including one marked dirty.
    std::string expected =
        "\033[38;2;255;130;0m\r\n\033[97mWelcome to Tessarin \033[93m917\033[97m Command Line Interface!\r\n"
        "Read the manual: [insert docs link here]\r\nRun `help` or `?` to list available commands\r\n\r\n\033[0m"
        "Firmware version: " +
        std::string(v->git_branch) + " " + v->version + " (" + v->git_hash + (v->build_is_dirty ? "-dirty" : "") +
        " built on " + v->build_date + ")\r\n";
    EXPECT_EQ(received, expected);
    EXPECT_EQ(std::string(v->build_date).size(), 10u);
}

}  // namespace
