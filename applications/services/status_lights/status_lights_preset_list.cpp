/*
 * Gathers the presets' descriptors in one table by position; slot 0 is null and has no functions
 * to call.
 */
#include "applications/services/status_lights/status_lights_preset.h"

extern "C" {

const StatusLightsPresetBase* const status_lights_preset_list[StatusLightsPresetsCount] = {
    nullptr,
    &status_lights_preset_static_color,
    &status_lights_preset_fade,
    &status_lights_preset_rainbow_gradient,
    &status_lights_preset_blink,
};

}  // extern "C"
