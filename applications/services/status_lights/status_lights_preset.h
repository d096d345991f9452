// The status light's animations: each a periodic step function over an
// instance of its own state.
#pragma once

#include "applications/services/status_lights/status_lights.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void* (*StatusLightsPresetAlloc)(Color color);
typedef void (*StatusLightsPresetFree)(void* instance);
typedef void (*StatusLightsPresetRun)(void* instance, Color* output);

typedef struct {
    int period_ms;
    StatusLightsPresetAlloc alloc;
    StatusLightsPresetFree free;
    StatusLightsPresetRun run;
} StatusLightsPresetBase;

extern const StatusLightsPresetBase status_lights_preset_static_color;
extern const StatusLightsPresetBase status_lights_preset_fade;
extern const StatusLightsPresetBase status_lights_preset_rainbow_gradient;
extern const StatusLightsPresetBase status_lights_preset_blink;

// Indexed by StatusLightsPreset; Off has no entry.
extern const StatusLightsPresetBase* const status_lights_preset_list[StatusLightsPresetsCount];

#ifdef __cplusplus
}
#endif
