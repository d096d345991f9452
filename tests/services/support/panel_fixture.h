// The front panel's services on the simulated chip: the link with the host
// model at its far end, the input service on the panel's pins and encoder,
// the status-light service on the PWM block, all in virtual time.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "applications/services/input/input.h"
#include "applications/services/intercom/intercom.h"
#include "applications/services/status_lights/status_lights.h"
#include "chip.h"
#include "host_model.h"
#include "rotary_encoder.h"

namespace panel_test {

using Bytes = std::vector<uint8_t>;
using Rgb = sim::board::Pwm::Rgb;

enum class Key { Ok, Back, Start, Tessarin, Status, Off, Apps, Settings };

// How the link fails right after its first handshake.
enum class LinkFailure { HostStopsReading, HostAsksForAHandshakeAndFallsSilent };

class PanelTest : public ::testing::Test {
protected:
    PanelTest();
    void TearDown() override;

    // A fresh chip with the link, input and status-light services started, then `body`.
    // Keys in `held` are down from power-on.
    void run(const std::function<void()>& body, const std::vector<Key>& held = {});

    void press(Key key);
    void release(Key key);
    static void wait_ms(uint32_t ms);
    static bool wait_until(const std::function<bool()>& done, uint32_t timeout_ms);

    // Fails the link right after the first handshake, while the services open their
    // channels behind a frame that never goes out; returns once it has failed.
    void fail_link_after_handshake(LinkFailure how);
    // Waits for the first handshake and the device's ready frame for `channel`, then answers it.
    void open_host_channel(IntercomChannelId channel);
    // Payloads the host received on `channel`.
    std::vector<Bytes> host_payloads(IntercomChannelId channel) const;
    void host_send(IntercomChannelId channel, const Bytes& payload);
    static size_t log_count(const std::string& text);

    Rgb light() const { return chip.pwm.light(); }

    sim::board::Chip chip;
    sim::world::RotaryEncoder encoder{chip.gpio};  // the panel's knob
    intercom_test::HostModel host;
    Input* input = nullptr;
    StatusLights* lights = nullptr;
    // What "input_events" subscribers saw.
    std::vector<InputCommonEvent> local_events;
};

// The wire bytes of an event.
Bytes bytes_of(const InputCommonEvent& event);
Bytes run_preset(StatusLightsPreset preset, uint8_t r, uint8_t g, uint8_t b);
Bytes set_brightness(float brightness);

}  // namespace panel_test
