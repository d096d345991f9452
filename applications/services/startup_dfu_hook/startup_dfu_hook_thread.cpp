// The hook thread: orange warning, then update red until the host is back.
#include "applications/services/input/input.h"
#include "applications/services/intercom/intercom.h"
#include "applications/services/startup_dfu_hook/startup_dfu_hook_i.h"
#include "applications/services/status_lights/status_lights.h"
#include "nimo/core/check.h"
#include "nimo/core/log.h"
#include "nimo/core/record.h"
#include "nimo/core/thread.h"

namespace {

constexpr uint32_t kWarnMs = 3000;
constexpr Color kWarnOrange = {0, 165, 255};  // b, g, r
constexpr Color kUpdateRed = {0, 0, 255};
constexpr Color kBlack = {0, 0, 0};

struct Watch {
    Input* input;
    NimoPubSub* input_events;
    NimoPubSubSubscription* input_subscription;
    Intercom* intercom;
    NimoPubSubSubscription* link_subscription;
};

// Input service thread.
void on_input_event(const void* message, void* context) {
    const auto* event = static_cast<const InputCommonEvent*>(message);
    if(event->device != InputDeviceButton || event->button_event.button != InputButtonStart ||
       event->button_event.action != InputActionRelease) {
        return;
    }
    nimo_thread_flags_set(static_cast<NimoThreadId>(context), StartupDfuHookFlagStartRelease);
}

// Link thread.
void on_link_event(const void* message, void* context) {
    const auto* event = static_cast<const IntercomEvent*>(message);
    if(event->type != IntercomEventTypeSyncStateChanged || !event->is_in_sync) return;
    nimo_thread_flags_set(static_cast<NimoThreadId>(context), StartupDfuHookFlagIntercomSync);
}

// Subscribed before the state is read, so that no change falls between the two.
bool watch_start(Watch* watch) {
    const NimoThreadId self = nimo_thread_get_current_id();
    watch->input_events = static_cast<NimoPubSub*>(nimo_record_open(INPUT_EVENTS_RECORD));
    watch->input_subscription = nimo_pubsub_subscribe(watch->input_events, on_input_event, self);
    const bool held = (input_get_absolute_state(watch->input).buttons & InputButtonMaskStart) != 0;
    watch->intercom = static_cast<Intercom*>(nimo_record_open(INTERCOM_RECORD));
    watch->link_subscription = nimo_pubsub_subscribe(intercom_get_pubsub(watch->intercom), on_link_event, self);
    return held && !intercom_is_in_sync(watch->intercom);
}

void watch_end(Watch* watch) {
    nimo_pubsub_unsubscribe(watch->input_events, watch->input_subscription);
    nimo_pubsub_unsubscribe(intercom_get_pubsub(watch->intercom), watch->link_subscription);
    nimo_record_close(INTERCOM_RECORD);
    nimo_record_close(INPUT_EVENTS_RECORD);
    nimo_record_close(INPUT_RECORD);
}

uint32_t wait_flags(uint32_t flags, uint32_t timeout) {
    const uint32_t got = nimo_thread_flags_wait(flags, NimoFlagWaitAny, timeout);
    nimo_check(got == NimoFlagErrorTimeout || (got & NimoFlagError) == 0);
    return got;
}

StartupDfuHookState warn(StatusLights* lights) {
    NIMO_LOG_I(kStartupDfuHookTag, "Start held: firmware update in %lu ms", static_cast<unsigned long>(kWarnMs));
    status_lights_run_preset(lights, StatusLightsPresetBlink, kWarnOrange);
    const uint32_t got = wait_flags(StartupDfuHookFlagAny, kWarnMs);
    return got == NimoFlagErrorTimeout ? StartupDfuHookStateDfuEnter : StartupDfuHookStateAbort;
}

StartupDfuHookState enter(StatusLights* lights) {
    NIMO_LOG_I(kStartupDfuHookTag, "Firmware update mode");
    status_lights_run_preset(lights, StatusLightsPresetStaticColor, kUpdateRed);
    wait_flags(StartupDfuHookFlagIntercomSync, NimoWaitForever);
    return StartupDfuHookStateAbort;
}

void run_states(StatusLights* lights) {
    StartupDfuHookState state = StartupDfuHookStateDfuWarn;
    while(state != StartupDfuHookStateExit) {
        switch(state) {
        case StartupDfuHookStateDfuWarn:
            state = warn(lights);
            break;
        case StartupDfuHookStateDfuEnter:
            state = enter(lights);
            break;
        default:
            status_lights_run_preset(lights, StatusLightsPresetOff, kBlack);
            state = StartupDfuHookStateExit;
            break;
        }
    }
}

}  // namespace

int32_t startup_dfu_hook_thread(void* context) {
    Watch watch{};
    watch.input = static_cast<Input*>(context);
    if(watch_start(&watch)) {
        auto* lights = static_cast<StatusLights*>(nimo_record_open(STATUS_LIGHTS_RECORD));
        run_states(lights);
        nimo_record_close(STATUS_LIGHTS_RECORD);
    }
    watch_end(&watch);
    return 0;
}
