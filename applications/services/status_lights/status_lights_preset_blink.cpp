#include <stdlib.h>

#include "applications/services/status_lights/status_lights_preset.h"

namespace {

struct Blink {
    Color color;
    bool is_on;
};

void* blink_alloc(Color color) {
    auto* self = static_cast<Blink*>(calloc(1, sizeof(Blink)));
    self->color = color;
    return self;
}

// The output starts black, so the off half needs no write.
void blink_run(void* instance, Color* output) {
    auto* self = static_cast<Blink*>(instance);
    if(!self->is_on) *output = self->color;
    self->is_on = !self->is_on;
}

}  // namespace

extern "C" const StatusLightsPresetBase status_lights_preset_blink = {
    500, blink_alloc, free, blink_run,
};
