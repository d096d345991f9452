// The service thread's work: commands, animation steps and the PWM.
#include <stdlib.h>

#include "applications/services/status_lights/status_lights_i.h"
#include "nimo/core/check.h"
#include "nimo/core/log.h"
#include "nimo_hal/pwm.h"

namespace {

// The active colour is kept unscaled and brightness is applied only on the way out, so repeated
// brightness changes do not accumulate rounding.
void write_light(const StatusLights* instance) {
    const Color& c = instance->active_color;
    const float b = instance->brightness;
    nimo_hal_pwm_set_rgb(status_lights_scale(c.r, b), status_lights_scale(c.g, b), status_lights_scale(c.b, b));
}

// Does nothing when no preset runs. Otherwise the timer must stop along with the instance, because
// a later step would fail the check in status_lights_step.
void stop_running_preset(StatusLights* instance) {
    if(instance->preset_instance == nullptr) return;
    nimo_check(instance->preset_api != nullptr);
    instance->preset_api->free(instance->preset_instance);
    instance->preset_instance = nullptr;
    nimo_event_loop_timer_stop(instance->timer);
}

void run_preset(StatusLights* instance, StatusLightsPreset preset, Color color) {
    stop_running_preset(instance);
    instance->preset_api = status_lights_preset_list[preset];
    // Off has a null entry. Leaving preset_api null also records that the light is off, which
    // set_brightness relies on.
    if(instance->preset_api == nullptr) {
        nimo_hal_pwm_stop();
        return;
    }
    nimo_check(instance->preset_api->period_ms > 0);
    nimo_hal_pwm_start();
    instance->preset_instance = instance->preset_api->alloc(color);
    nimo_event_loop_timer_start(instance->timer, static_cast<uint32_t>(instance->preset_api->period_ms));
    // The first step runs at once; otherwise the new colour would appear only after a full period.
    status_lights_step(instance);
}

void set_brightness(StatusLights* instance, float brightness) {
    instance->brightness = brightness;
    // A running preset shows the new brightness immediately instead of at its next step. While
    // off, the value is only stored, and the next preset's first step uses it.
    if(instance->preset_api != nullptr) write_light(instance);
}

}  // namespace

void status_lights_step(void* context) {
    auto* instance = static_cast<StatusLights*>(context);
    nimo_check(instance->preset_instance != nullptr && instance->preset_api != nullptr);
    Color color{};
    instance->preset_api->run(instance->preset_instance, &color);
    instance->active_color = color;
    write_light(instance);
}

void status_lights_command_handler(NimoEventLoopObject*, void* context) {
    auto* instance = static_cast<StatusLights*>(context);
    StatusLightsCommand command;
    // With a zero timeout this never waits, so the handler must be called only when a command is
    // queued: an empty queue fails the check.
    nimo_check(nimo_message_queue_get(instance->command_queue, &command, 0) == NimoStatusOk);
    // Checked again here, where the tables are indexed.
    if(!status_lights_command_is_valid(reinterpret_cast<const uint8_t*>(&command), sizeof(command))) {
        NIMO_LOG_E(kStatusLightsTag, "Invalid command %u ignored", static_cast<unsigned>(command.id));
        return;
    }
    // Validation lets through just two ids, so the else branch can only be a brightness, already
    // known to lie between 0 and 1.
    if(command.id == StatusLightsCommandIdRunPreset) {
        run_preset(instance, StatusLightsPreset(command.as_run_preset.preset), command.as_run_preset.color);
    } else {
        set_brightness(instance, command.as_set_brightness.brightness);
    }
}
