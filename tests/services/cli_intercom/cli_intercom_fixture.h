// The remote command line on the simulated board: the link with the host
// model at its far end, a registry of the test's own published as "cli", and
// the service started as the firmware starts it. The host model plays the
// host's terminal: it sends the channel's messages and reads the device's.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "applications/services/cli_intercom/cli_intercom_i.h"
#include "intercom_fixture.h"

namespace cli_intercom_test {

inline constexpr uint8_t kCliChannel = 4;
inline constexpr uint8_t kSpawn = 0x00;
inline constexpr uint8_t kDisconnect = 0x40;
inline constexpr uint8_t kData = 0x80;
inline constexpr const char* kGreeting = "Greetings from the test";
inline constexpr const char* kPrompt = "917>: ";

// What the device sent on the channel, message by message.
struct DeviceMessages {
    std::string text;                 // every Data payload, joined
    size_t data_messages = 0;
    size_t disconnects = 0;
    size_t largest_payload = 0;
    std::vector<std::string> faults;  // anything that breaks the format
};

class CliIntercomTest : public intercom_test::IntercomTest {
protected:
    // Link synchronised, the service up and the channel announced both ways; then `body`.
    void run_service(const std::function<void()>& body);

    void send_message(std::vector<uint8_t> message);
    void spawn() { send_message({kSpawn}); }
    void disconnect() { send_message({kDisconnect}); }
    // Cut into Data messages of at most 63 bytes.
    void type(std::string_view keys);

    DeviceMessages device_messages() const;
    // Virtual time: until the device's output holds `text` (after `from` bytes) or `timeout_ms` passes.
    bool wait_for_text(const std::string& text, uint32_t timeout_ms = 500, size_t from = 0);
    bool wait_for_disconnects(size_t count, uint32_t timeout_ms = 500);
    // Until the service has no shell.
    bool wait_idle(uint32_t timeout_ms = 500);

    CliRegistry* registry = nullptr;
    CliIntercom* service = nullptr;
};

}  // namespace cli_intercom_test
