// The status light's channel (StatusLights, 3): the 8-byte commands the host sends.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace tessarin::host::lights {

inline constexpr uint8_t kChannel = 3;

enum class Preset : uint8_t { Off = 0, StaticColor = 1, Fade = 2, RainbowGradient = 3, Blink = 4 };

struct Color {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
};

using Command = std::array<uint8_t, 8>;

// Runs `preset` in `color` (the rainbow ignores the colour).
Command run_preset(Preset preset, Color color);
// Scales every colour by `brightness`, 0.0 to 1.0.
Command set_brightness(float brightness);

// "off", "static", "fade", "rainbow", "blink".
std::optional<Preset> parse_preset(const std::string& name);
// "RRGGBB" or "#RRGGBB" in hexadecimal.
std::optional<Color> parse_color(const std::string& text);

}  // namespace tessarin::host::lights
