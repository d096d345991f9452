/*
 * Ramps the chosen colour up from near black and back down, moving the instance's counter on by
 * one step per run call.
 */
#include <stdlib.h>

#include "applications/services/status_lights/status_lights_preset.h"

namespace {

struct Fade {
    uint8_t tick;
    Color color;
};

void* fade_alloc(Color color) {
    auto* self = static_cast<Fade*>(calloc(1, sizeof(Fade)));
    self->color = color;
    return self;
}

// Up 1..128, then down 127..0: one triangle per 256 steps.
unsigned fade_factor(uint8_t tick) {
    return tick < 128 ? tick + 1u : 255u - tick;
}

// The shift divides by 128, so factor 128 returns the component whole: 200 at factor 64 gives
// 12800 >> 7 = 100.
uint8_t fade_component(uint8_t component, unsigned factor) {
    return static_cast<uint8_t>((component * factor) >> 7);
}

void fade_run(void* instance, Color* output) {
    auto* self = static_cast<Fade*>(instance);
    // The eight-bit tick wraps from 255 to 0, which restarts the triangle without a reset.
    const unsigned factor = fade_factor(self->tick++);
    output->r = fade_component(self->color.r, factor);
    output->g = fade_component(self->color.g, factor);
    output->b = fade_component(self->color.b, factor);
}

}  // namespace

extern "C" const StatusLightsPresetBase status_lights_preset_fade = {
    10, fade_alloc, free, fade_run,
};
