// Building the service and its entry.
#include <stdlib.h>

#include <new>

#include "applications/services/status_lights/status_lights_i.h"
#include "nimo/core/check.h"
#include "nimo/core/record.h"

namespace {

constexpr uint32_t kCommandQueueLength = 8;

StatusLights* status_lights_alloc() {
    // The zeroed block is only raw storage; the placement new starts the object's lifetime in it
    // and applies any member initialisers.
    auto* instance = new(calloc(1, sizeof(StatusLights))) StatusLights{};
    // This is the top of the range status_lights_scale works in; at 0 it would turn every
    // component to 0.
    instance->brightness = 1.0f;
    instance->event_loop = nimo_event_loop_alloc();
    instance->command_queue = nimo_message_queue_alloc(kCommandQueueLength, sizeof(StatusLightsCommand));
    nimo_event_loop_subscribe_message_queue(instance->event_loop, instance->command_queue, NimoEventLoopEventIn,
                                            status_lights_command_handler, instance);
    instance->timer =
        nimo_event_loop_timer_alloc(instance->event_loop, status_lights_step, NimoEventLoopTimerTypePeriodic, instance);
    // Before the link: the start-up hooks light it while the host is still silent.
    nimo_record_create(STATUS_LIGHTS_RECORD, instance);
    // The loop has not started yet, so commands sent up to this point stay in the queue, which has
    // room for eight.
    status_lights_link_attach(instance);
    return instance;
}

}  // namespace

extern "C" {

int32_t status_lights_srv(void*) {
    StatusLights* instance = status_lights_alloc();
    nimo_event_loop_run(instance->event_loop);
    return 0;
}

// Only queues the request; status_lights_command_handler takes it up from the service's event
// loop. When eight commands are already waiting, the caller blocks until there is room, and a null
// instance or a preset out of range is a check failure.
void status_lights_run_preset(StatusLights* instance, StatusLightsPreset preset, Color color) {
    nimo_check(instance != nullptr);
    nimo_check(preset < StatusLightsPresetsCount);
    StatusLightsCommand command{};
    command.id = StatusLightsCommandIdRunPreset;
    command.as_run_preset.preset = preset;
    command.as_run_preset.color = color;
    nimo_check(nimo_message_queue_put(instance->command_queue, &command, NimoWaitForever) == NimoStatusOk);
}

}  // extern "C"
