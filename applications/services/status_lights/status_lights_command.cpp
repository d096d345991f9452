#include <string.h>

#include "applications/services/status_lights/status_lights.h"

static_assert(sizeof(StatusLightsCommand) == 8);

namespace {

// Written so that NaN fails.
bool brightness_is_valid(float brightness) {
    return brightness >= 0.0f && brightness <= 1.0f;
}

}  // namespace

// The host is not trusted to keep to the protocol: nothing it sends may index
// past a table.
extern "C" bool status_lights_command_is_valid(const uint8_t* data, size_t size) {
    if(data == nullptr || size != sizeof(StatusLightsCommand)) return false;
    StatusLightsCommand command;
    memcpy(&command, data, sizeof(command));
    switch(command.id) {
    case StatusLightsCommandIdRunPreset:
        return command.as_run_preset.preset < StatusLightsPresetsCount;
    case StatusLightsCommandIdSetBrightness:
        return brightness_is_valid(command.as_set_brightness.brightness);
    default:
        return false;
    }
}
