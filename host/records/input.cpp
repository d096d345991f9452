/*
 * Turns the device's 4-byte input events into an Event and an Event into text. Byte 0 selects the
 * device and with it how the remaining bytes are read; describe relies on the ranges that decode
 * has checked.
 */
#include "input.h"

#include <array>

namespace tessarin::host::input {

namespace {

constexpr size_t kEventSize = 4;
constexpr std::array<const char*, 3> kButtons = {"Ok", "Back", "Start"};
constexpr std::array<const char*, 5> kPositions = {"Tessarin", "Status", "Off", "Apps", "Settings"};

}  // namespace

// Byte 1 is padding and, for a switch, byte 3 too: their content is not defined.
std::optional<Event> decode(std::span<const uint8_t> payload) {
    if(payload.size() != kEventSize) return std::nullopt;
    // An unknown device number matches no case and reaches the null at the end.
    Event event{static_cast<Device>(payload[0])};
    switch(event.device) {
    case Device::Button:
        if(payload[2] >= kButtons.size() || payload[3] > 1) return std::nullopt;
        event.button = payload[2];
        // The wire value is inverted: 0 is a press, 1 a release.
        event.pressed = payload[3] == 0;
        return event;
    case Device::Switch:
        if(payload[2] >= kPositions.size()) return std::nullopt;
        event.position = payload[2];
        return event;
    case Device::Encoder:
        // The cast restores the sign: bytes FE FF combine to 0xFFFE, which is -2.
        event.delta = static_cast<int16_t>(payload[2] | payload[3] << 8);
        return event;
    }
    return std::nullopt;
}

std::string describe(const Event& event) {
    switch(event.device) {
    case Device::Button:
        return std::string("button ") + kButtons[event.button] + (event.pressed ? " press" : " release");
    case Device::Switch:
        return std::string("switch ") + kPositions[event.position];
    case Device::Encoder:
        return "encoder " + std::to_string(event.delta);
    }
    return "";
}

}  // namespace tessarin::host::input
