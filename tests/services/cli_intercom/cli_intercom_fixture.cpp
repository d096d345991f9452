/*
 * Runs the remote command line service against the host model, sends it keys as channel messages
 * and decodes what it sends back. Tests do their work inside run_service, which sets the registry
 * and service pointers that the other helpers and the test bodies use. Keys go through type and
 * send_message to the host model. In the other direction, device_messages decodes the channel's
 * frames afresh at each call, so its text and counts cover the whole run, and the wait functions
 * poll it until their condition holds.
 */
#include "cli_intercom_fixture.h"

#include <algorithm>

#include "applications/services/cli_intercom/cli_intercom.h"
#include "applications/services/cli_intercom/cli_intercom_i.h"
#include "nimo/core/kernel.h"
#include "nimo/core/record.h"
#include "nimo/core/thread.h"

// The system's greeting lives with the system commands; the test brings its own.
extern "C" void cli_main_motd(void*) {
    nimo_thread_stdout_write(cli_intercom_test::kGreeting, std::char_traits<char>::length(cli_intercom_test::kGreeting));
}

namespace cli_intercom_test {

namespace {

constexpr uint32_t kServiceStackSize = 2048;
// The first byte of a message keeps its length in the low six bits, so 63 is the most one message
// can carry.
constexpr size_t kMaxPayload = 63;

// The device announces the channel on the meta channel: {0x00, channel}.
bool announced(const intercom_test::HostModel& host) {
    for(const auto& frame : host.frames()) {
        if(frame.channel_id == intercom_test::kMetaChannel && frame.data.size() == 2 && frame.data[1] == kCliChannel) {
            return true;
        }
    }
    return false;
}

}  // namespace

void CliIntercomTest::run_service(const std::function<void()>& body) {
    run_synced([&] {
        registry = cli_registry_alloc();
        // Published before the thread starts, so the service can find the registry from its first
        // step.
        nimo_record_create("cli", registry);
        NimoThread* thread = nimo_thread_alloc_service("CliIntercomSrv", kServiceStackSize, cli_intercom_srv, nullptr);
        nimo_thread_start(thread);
        // The channel must be announced before the host answers with its ready frame. A failure
        // leaves this lambda, so the body never runs without a service.
        ASSERT_TRUE(wait_until([&] { return announced(host); }, 200)) << "the service did not open the channel";
        host.send(intercom_test::make_ready(kCliChannel));
        service = static_cast<CliIntercom*>(nimo_record_open(CLI_INTERCOM_RECORD));
        // Lets the service's side take in the ready frame before the body sends anything.
        nimo_delay_ms(5);
        body();
    });
}

void CliIntercomTest::send_message(std::vector<uint8_t> message) {
    host.send(intercom_test::make_frame(kCliChannel, message));
}

void CliIntercomTest::type(std::string_view keys) {
    // 100 keys become two messages, 63 bytes headed 0xBF and 37 bytes headed 0xA5. Empty input
    // sends nothing.
    for(size_t at = 0; at < keys.size(); at += kMaxPayload) {
        std::string_view part = keys.substr(at, kMaxPayload);
        std::vector<uint8_t> message{static_cast<uint8_t>(kData + part.size())};
        message.insert(message.end(), part.begin(), part.end());
        send_message(message);
    }
}

DeviceMessages CliIntercomTest::device_messages() const {
    DeviceMessages messages;
    for(const auto& frame : host_frames_on(kCliChannel)) {
        // The empty check protects the read of the first byte below. A bad frame is noted as a
        // fault and adds nothing to the text or the counts.
        if(!frame.check_ok || frame.data.empty()) {
            messages.faults.push_back("bad frame");
            continue;
        }
        const uint8_t status = frame.data[0];
        const size_t length = status & 0x3F;
        // The top two bits are the type and the low six the length: 0x85 is Data with 5 bytes, so
        // its frame must hold 6. A mismatch is recorded, but the message is still counted, with
        // its text taken from the frame's real size.
        if(length + 1 != frame.data.size()) messages.faults.push_back("length does not match the frame");
        switch(status >> 6) {
        case 1:
            messages.disconnects++;
            if(length != 0) messages.faults.push_back("Disconnect with payload");
            break;
        case 2:
            messages.data_messages++;
            messages.largest_payload = std::max(messages.largest_payload, frame.data.size() - 1);
            messages.text.append(frame.data.begin() + 1, frame.data.end());
            break;
        default: messages.faults.push_back("unexpected message type"); break;
        }
    }
    return messages;
}

// Since the text includes everything sent so far, pass its size from before the keys as from, or
// an earlier prompt would satisfy the wait at once.
bool CliIntercomTest::wait_for_text(const std::string& text, uint32_t timeout_ms, size_t from) {
    return wait_until([&] { return device_messages().text.find(text, from) != std::string::npos; }, timeout_ms);
}

bool CliIntercomTest::wait_for_disconnects(size_t count, uint32_t timeout_ms) {
    return wait_until([&] { return device_messages().disconnects >= count; }, timeout_ms);
}

bool CliIntercomTest::wait_idle(uint32_t timeout_ms) {
    // Waits for the pipe as well as the shell, so a session that is half taken down does not count
    // as idle.
    return wait_until([&] { return service->cli_shell == nullptr && service->own_pipe == nullptr; }, timeout_ms);
}

}  // namespace cli_intercom_test
