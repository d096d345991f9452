// The service's insides, shared by its parts.
#pragma once

#include "applications/services/intercom/intercom.h"
#include "applications/services/status_lights/status_lights_preset.h"
#include "nimo/core/event_loop.h"
#include "nimo/core/event_loop_timer.h"
#include "nimo/core/message_queue.h"

constexpr char kStatusLightsTag[] = "StatusLights";

struct StatusLights {
    NimoEventLoop* event_loop;
    NimoMessageQueue* command_queue;
    NimoEventLoopTimer* timer;
    Intercom* intercom;
    IntercomChannel* intercom_ch;
    void* preset_instance;
    const StatusLightsPresetBase* preset_api;
    Color active_color;
    float brightness;
};

// Service thread.
void status_lights_command_handler(NimoEventLoopObject* object, void* context);
void status_lights_step(void* context);
// The host link, opened once it is in sync so that the light works without a host.
void status_lights_link_attach(StatusLights* instance);
