/*
 * Builds the status light's 8-byte commands and parses the names and colours a user may give for
 * them. Byte 4 tells the device which command it is, and the four bytes before it hold that
 * command's arguments; the last three stay zero.
 */
#include "lights.h"

#include <cstring>

namespace tessarin::host::lights {

namespace {

constexpr uint8_t kRunPreset = 0;
constexpr uint8_t kSetBrightness = 1;
constexpr size_t kIdOffset = 4;

}  // namespace

// Colours travel blue first.
Command run_preset(Preset preset, Color color) {
    Command command{};
    command[0] = static_cast<uint8_t>(preset);
    command[1] = color.blue;
    command[2] = color.green;
    command[3] = color.red;
    command[kIdOffset] = kRunPreset;
    return command;
}

// An IEEE 754 single, little-endian, as the device reads it.
Command set_brightness(float brightness) {
    Command command{};
    uint32_t bits = 0;
    // Copies the float's bits unchanged, where a cast would convert the number. 1.0 is 0x3F800000
    // and travels as 00 00 80 3F.
    std::memcpy(&bits, &brightness, sizeof bits);
    for(size_t i = 0; i < 4; i++) command[i] = static_cast<uint8_t>(bits >> (8 * i));
    command[kIdOffset] = kSetBrightness;
    return command;
}

std::optional<Preset> parse_preset(const std::string& name) {
    if(name == "off") return Preset::Off;
    if(name == "static") return Preset::StaticColor;
    if(name == "fade") return Preset::Fade;
    if(name == "rainbow") return Preset::RainbowGradient;
    if(name == "blink") return Preset::Blink;
    return std::nullopt;
}

std::optional<Color> parse_color(const std::string& text) {
    std::string digits = !text.empty() && text[0] == '#' ? text.substr(1) : text;
    // Checking every character first matters because stoul would throw on text without digits and
    // accept a sign or a 0x prefix.
    if(digits.size() != 6 || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        return std::nullopt;
    }
    uint32_t value = static_cast<uint32_t>(std::stoul(digits, nullptr, 16));
    // For "#FF8000" the shifts give red 255, green 128 and blue 0.
    return Color{static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}

}  // namespace tessarin::host::lights
