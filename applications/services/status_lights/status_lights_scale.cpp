#include <math.h>

#include "applications/services/status_lights/status_lights.h"

namespace {

// The eye's response to the LED's duty cycle.
constexpr float kGamma = 2.08f;

}  // namespace

extern "C" uint8_t status_lights_scale(uint8_t component, float brightness) {
    if(component == 0) return 0;
    // Written so that NaN counts as dark.
    const float b = brightness > 0.0f ? (brightness < 1.0f ? brightness : 1.0f) : 0.0f;
    float v = static_cast<float>(component) * powf(b, kGamma) + 0.5f;
    if(v < 0.0f) v = 0.0f;
    if(v > 255.0f) v = 255.0f;
    return static_cast<uint8_t>(v);
}
