/*
 * Builds a clean simulated chip for each run, starts the link, input and status-light services on
 * it, and hands control to a test body inside the simulated kernel. Devices, host model and
 * recorded events are reset before the kernel starts, so nothing a previous run left in them
 * reaches the next. The helpers are meant for use within that body, since their waits are kernel
 * delays: the test acts through pin levels and host frames, then polls the frames, the log or the
 * recorded events for the outcome.
 */
#include "panel_fixture.h"

#include <cstdio>
#include <cstring>

#include "bus.h"
#include "chip_start.h"
#include "core_fixture.h"
#include "nimo/core/kernel.h"
#include "nimo/core/log.h"
#include "nimo/core/record.h"
#include "nimo/core/thread.h"
#include "nimo_hal/chip/irq.h"
#include "nimo_hal/pwm.h"
#include "np.h"
#include "sim_cpu.h"

namespace panel_test {

namespace {

using sim::board::GpioKind;
using sim::board::Level;

struct PinOf {
    GpioKind kind;
    unsigned number;
};
// In Key order.
constexpr PinOf kPins[] = {{GpioKind::Uulp, 1}, {GpioKind::Uulp, 3}, {GpioKind::Uulp, 2}, {GpioKind::Hp, 50},
                           {GpioKind::Ulp, 7},  {GpioKind::Uulp, 0}, {GpioKind::Ulp, 6},  {GpioKind::Hp, 51}};

// Stores a copy of the event, because the message pointer belongs to the publisher. The context is
// the vector given at subscription.
void record_event(const void* message, void* context) {
    static_cast<std::vector<InputCommonEvent>*>(context)->push_back(*static_cast<const InputCommonEvent*>(message));
}

}  // namespace

// The host model is built from parts of the chip, which works because the header declares chip
// before host and members are constructed in declaration order.
PanelTest::PanelTest() : host(chip.usart0, chip.gpio) {}

void PanelTest::TearDown() {
    if(HasFailure()) std::fprintf(stderr, "log of the failed run:\n%s\n", core_test::log_output().c_str());
}

void PanelTest::run(const std::function<void()>& body, const std::vector<Key>& held) {
    sim::board::reset_devices();
    sim::np::reset();
    encoder.reset();
    host.reset();
    local_events.clear();
    // Keys are active low, so High on every pin means that none is pressed.
    for(const PinOf& pin : kPins) chip.gpio.set_external(pin.kind, pin.number, Level::High);
    // Held keys come after the loop that raises all pins, which would otherwise undo them, and
    // before the kernel starts, so the services find them already down.
    for(Key key : held) press(key);
    core_test::run([&] {
        intercom_test::start_chip_hardware({UDMA0_IRQn, ULP_EGPIO_GROUP_IRQn});
        nimo_hal_pwm_init();
        intercom_test::start_service("IntercomSrv", 2048, intercom_srv);
        intercom_test::start_service("InputSrv", 1024, input_srv);
        intercom_test::start_service("StatusLightsSrv", 1024, status_lights_srv);
        input = static_cast<Input*>(nimo_record_open(INPUT_RECORD));
        // Subscribed before the body runs, so that events the body causes are recorded from its
        // first key press.
        nimo_pubsub_subscribe(static_cast<NimoPubSub*>(nimo_record_open(INPUT_EVENTS_RECORD)), record_event,
                              &local_events);
        lights = static_cast<StatusLights*>(nimo_record_open(STATUS_LIGHTS_RECORD));
        body();
    });
}

void PanelTest::press(Key key) {
    const PinOf& pin = kPins[static_cast<int>(key)];
    chip.gpio.set_external(pin.kind, pin.number, Level::Low);
}

void PanelTest::release(Key key) {
    const PinOf& pin = kPins[static_cast<int>(key)];
    chip.gpio.set_external(pin.kind, pin.number, Level::High);
}

void PanelTest::wait_ms(uint32_t ms) {
    nimo_delay_ms(ms);
}

// The condition is tested before the time limit, so a timeout of 0 still tests it once. With a
// timeout of 3 it is tested four times, with three delays of 1 ms between.
bool PanelTest::wait_until(const std::function<bool()>& done, uint32_t timeout_ms) {
    for(uint32_t waited = 0; !done(); waited++) {
        if(waited == timeout_ms) return false;
        nimo_delay_ms(1);
    }
    return true;
}

void PanelTest::fail_link_after_handshake(LinkFailure how) {
    auto* intercom = static_cast<Intercom*>(nimo_record_open(INTERCOM_RECORD));
    // Above the services: first in line for the link once the handshake has settled.
    core_test::Task opener("Opener", NimoThreadPriorityHigh,
                           [&] { intercom_channel_open(intercom, IntercomChannelIdDebug, nullptr, nullptr); });
    // A failed ASSERT leaves only this helper, not the test that called it; the same holds for the
    // other ASSERTs in these helpers.
    ASSERT_TRUE(wait_until([&] { return host.synced(); }, 1000));
    const char* message = nullptr;
    switch(how) {
    case LinkFailure::HostStopsReading:
        host.set_reading(false);
        message = "Other side has died";
        break;
    case LinkFailure::HostAsksForAHandshakeAndFallsSilent:
        host.request_sync(false);
        message = "Externally requested sync failed";
        break;
    }
    // Each kind of failure has its own log line, and that line is the sign that the device has
    // noticed it.
    ASSERT_TRUE(wait_until([&] { return log_count(message) > 0; }, 1500));
}

void PanelTest::open_host_channel(IntercomChannelId channel) {
    // An announcement is a two-byte frame on the meta channel: 0, then the channel's number. The
    // whole list is scanned, so one that arrived before this call counts too.
    auto announced = [&] {
        for(const intercom_test::ReceivedFrame& frame : host.frames()) {
            if(frame.channel_id == intercom_test::kMetaChannel && frame.data.size() == 2 && frame.data[0] == 0 &&
               frame.data[1] == channel) {
                return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(wait_until(announced, 1000)) << "the device never announced channel " << int{channel};
    host.send(intercom_test::make_ready(channel));
    // Gives the device a few milliseconds to take in the ready frame before the caller sends
    // anything.
    wait_ms(5);
}

// Copies the payloads in the order of the host's frame list, from the start each time, so callers
// wait for a growing count and read the last entry.
std::vector<Bytes> PanelTest::host_payloads(IntercomChannelId channel) const {
    std::vector<Bytes> found;
    for(const intercom_test::ReceivedFrame& frame : host.frames()) {
        if(frame.channel_id == channel) found.push_back(frame.data);
    }
    return found;
}

void PanelTest::host_send(IntercomChannelId channel, const Bytes& payload) {
    host.send(intercom_test::make_frame(channel, payload));
}

size_t PanelTest::log_count(const std::string& text) {
    const std::string& log = core_test::log_output();
    size_t count = 0;
    // Matches don't overlap: "aa" is found twice in "aaaa". The text must not be empty, as the
    // search moves on by its length.
    for(size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) count++;
    return count;
}

Bytes bytes_of(const InputCommonEvent& event) {
    Bytes bytes(sizeof(event));
    std::memcpy(bytes.data(), &event, sizeof(event));
    return bytes;
}

Bytes run_preset(StatusLightsPreset preset, uint8_t r, uint8_t g, uint8_t b) {
    // Colours travel in the order blue, green, red, and the command follows in byte 4: red 1,
    // green 2, blue 3 gives preset, 3, 2, 1, command, 0, 0, 0.
    return {preset, b, g, r, StatusLightsCommandIdRunPreset, 0, 0, 0};
}

Bytes set_brightness(float brightness) {
    // The float fills bytes 0 to 3 in the machine's own byte order, which leaves the command at
    // byte 4, as in run_preset.
    Bytes bytes(8, 0);
    std::memcpy(bytes.data(), &brightness, sizeof(brightness));
    bytes[4] = StatusLightsCommandIdSetBrightness;
    return bytes;
}

}  // namespace panel_test
