#include <stdlib.h>

#include "applications/services/status_lights/status_lights_preset.h"

namespace {

constexpr uint8_t kSaturation = 255;
// Kept dim on purpose: the light is bright on a desk.
constexpr uint8_t kValue = 16;

struct RainbowGradient {
    ColorHsv color;
};

// The host's colour has no meaning for a rainbow.
void* rainbow_alloc(Color) {
    auto* self = static_cast<RainbowGradient*>(calloc(1, sizeof(RainbowGradient)));
    self->color = ColorHsv{0, kSaturation, kValue};
    return self;
}

void rainbow_run(void* instance, Color* output) {
    auto* self = static_cast<RainbowGradient*>(instance);
    self->color.h++;
    *output = color_hsv_to_rgb(ColorHsv{self->color.h, kSaturation, kValue});
}

}  // namespace

extern "C" const StatusLightsPresetBase status_lights_preset_rainbow_gradient = {
    16, rainbow_alloc, free, rainbow_run,
};
