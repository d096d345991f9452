/*
 * Writes the colour stored at allocation to the output on every run, so the instance carries no
 * progress from one call to the next.
 */
#include <stdlib.h>

#include "applications/services/status_lights/status_lights_preset.h"

namespace {

struct StaticColor {
    Color color;
};

void* static_color_alloc(Color color) {
    auto* self = static_cast<StaticColor*>(calloc(1, sizeof(StaticColor)));
    self->color = color;
    return self;
}

void static_color_run(void* instance, Color* output) {
    *output = static_cast<StaticColor*>(instance)->color;
}

}  // namespace

extern "C" const StatusLightsPresetBase status_lights_preset_static_color = {
    1000, static_color_alloc, free, static_color_run,
};
