// The RGB status light: animation presets with a colour, scaled by a global
// brightness through a gamma curve, chosen by the host on its channel or by
// firmware modules. The service is published as the record "status_lights".
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "toolbox/color.h"

#ifdef __cplusplus
extern "C" {
#endif

#define STATUS_LIGHTS_RECORD "status_lights"

typedef enum : uint8_t {
    StatusLightsPresetOff = 0,
    StatusLightsPresetStaticColor = 1,
    StatusLightsPresetFade = 2,
    StatusLightsPresetRainbowGradient = 3,
    StatusLightsPresetBlink = 4,
    StatusLightsPresetsCount = 5,
} StatusLightsPreset;

typedef enum : uint8_t {
    StatusLightsCommandIdRunPreset = 0,
    StatusLightsCommandIdSetBrightness = 1,
    StatusLightsCommandIdsCount = 2,
} StatusLightsCommandId;

// The host's message on its channel, little-endian.
typedef struct __attribute__((packed)) {
    union __attribute__((packed)) {
        struct __attribute__((packed)) {
            uint8_t preset;  // StatusLightsPreset
            Color color;
        } as_run_preset;
        struct __attribute__((packed)) {
            float brightness;
        } as_set_brightness;
    };
    uint8_t id;  // StatusLightsCommandId
    uint8_t padding[3];
} StatusLightsCommand;

typedef struct StatusLights StatusLights;

// Service entry.
int32_t status_lights_srv(void* p);
// Any thread; takes effect in the service thread. `preset` above 4 is fatal.
void status_lights_run_preset(StatusLights* instance, StatusLightsPreset preset, Color color);

// Whether a message from the host is one the service may act on.
bool status_lights_command_is_valid(const uint8_t* data, size_t size);
// One colour component at a brightness, through the light's gamma curve.
uint8_t status_lights_scale(uint8_t component, float brightness);

#ifdef __cplusplus
}
#endif
