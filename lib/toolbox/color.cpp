/*
 * Converts hue, saturation and value to a colour in integer arithmetic: the hue picks a sector,
 * and the position within it blends one channel between the full value and the lowest level.
 */
#include "toolbox/color.h"

namespace {

// The hue circle in six sectors of 43 steps each.
constexpr uint8_t kSectorSteps = 43;

Color rgb(uint8_t r, uint8_t g, uint8_t b) {
    return Color{b, g, r};
}

}  // namespace

extern "C" Color color_hsv_to_rgb(ColorHsv hsv) {
    uint32_t v = hsv.v;
    uint32_t s = hsv.s;
    // Grey needs its own case: the shifts below divide by 256, so a value of 255 would give 254 in
    // some channels.
    if(s == 0) return rgb(hsv.v, hsv.v, hsv.v);

    uint8_t sector = hsv.h / kSectorSteps;
    // Position within the sector, scaled to 0..255.
    uint8_t remainder = static_cast<uint8_t>((hsv.h - sector * kSectorSteps) * 6);
    auto p = static_cast<uint8_t>((v * (255 - s)) >> 8);
    auto q = static_cast<uint8_t>((v * (255 - ((s * remainder) >> 8))) >> 8);
    auto t = static_cast<uint8_t>((v * (255 - ((s * (255u - remainder)) >> 8))) >> 8);
    auto value = static_cast<uint8_t>(v);

    switch(sector) {
    case 0:
        return rgb(value, t, p);
    case 1:
        return rgb(q, value, p);
    case 2:
        return rgb(p, value, t);
    case 3:
        return rgb(p, q, value);
    case 4:
        return rgb(t, p, value);
    default:
        return rgb(value, p, q);
    }
}
