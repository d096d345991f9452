// The input channel (Input, 0): the 4-byte events the device sends on every
// key, switch and encoder change.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tessarin::host::input {

inline constexpr uint8_t kChannel = 0;

enum class Device : uint8_t { Button = 0, Switch = 1, Encoder = 2 };

struct Event {
    Device device;
    uint8_t button = 0;     // Button: 0 Ok, 1 Back, 2 Start
    bool pressed = false;   // Button: press (true) or release
    uint8_t position = 0;   // Switch: 0 Tessarin, 1 Status, 2 Off, 3 Apps, 4 Settings
    int16_t delta = 0;      // Encoder: steps since the previous encoder event
};

// Null for a payload that is not one event (wrong size, unknown device or value).
std::optional<Event> decode(std::span<const uint8_t> payload);
// "button Back press", "switch Apps", "encoder -2".
std::string describe(const Event& event);

}  // namespace tessarin::host::input
