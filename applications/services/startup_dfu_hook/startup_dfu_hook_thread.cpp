// The hook thread: orange warning, then update red until the host is back.
#include "applications/services/input/input.h"
#include "applications/services/intercom/intercom.h"
#include "applications/services/startup_dfu_hook/startup_dfu_hook_i.h"
#include "applications/services/status_lights/status_lights.h"
#include "nimo/core/event_loop.h"
#include "nimo/core/event_loop_timer.h"
#include "nimo/core/log.h"
#include "nimo/core/record.h"

namespace {

constexpr uint32_t kWarnMs = 3000;
constexpr Color kWarnOrange = {0, 165, 255};  // b, g, r
constexpr Color kUpdateRed = {0, 0, 255};
constexpr Color kBlack = {0, 0, 0};

// Everything runs in the hook's own loop, which ends with the Off preset.
struct Hook {
    Input* input;
    NimoEventLoop* loop;
    NimoPubSub* input_events;
    NimoPubSubSubscription* input_subscription;
    Intercom* intercom;
    IntercomInSyncCall* in_sync_call;  // until it has been made
    NimoEventLoopTimer* warn_timer;
    StatusLights* lights;
    StartupDfuHookState state;
};

// Input service thread.
void on_input_event(const void* message, void* context) {
    const auto* event = static_cast<const InputCommonEvent*>(message);
    if(event->device != InputDeviceButton || event->button_event.button != InputButtonStart ||
       event->button_event.action != InputActionRelease) {
        return;
    }
    // This thread only raises a flag; the state is tested and changed in the hook's loop, so it
    // needs no lock.
    nimo_event_loop_set_custom_event(static_cast<Hook*>(context)->loop, StartupDfuHookFlagStartRelease);
}

// Ends the hook from either state. The timer stops first so that it cannot turn the light red
// after Off, and the Exit state makes callbacks still to come do nothing.
void abort_update(Hook* hook) {
    nimo_event_loop_timer_stop(hook->warn_timer);
    status_lights_run_preset(hook->lights, StatusLightsPresetOff, kBlack);
    hook->state = StartupDfuHookStateExit;
    nimo_event_loop_stop(hook->loop);
}

// Releasing Start cancels only the warning: once in update mode, only the host ends it.
void on_custom_event(uint32_t events, void* context) {
    auto* hook = static_cast<Hook*>(context);
    if((events & StartupDfuHookFlagStartRelease) != 0 && hook->state == StartupDfuHookStateDfuWarn) {
        abort_update(hook);
    }
}

void on_link_in_sync(void* context) {
    auto* hook = static_cast<Hook*>(context);
    // Cleared before anything else, because watch_end cancels whatever call is still recorded
    // here, and this one has already been made.
    hook->in_sync_call = nullptr;
    if(hook->state != StartupDfuHookStateExit) abort_update(hook);
}

void on_warn_timeout(void* context) {
    auto* hook = static_cast<Hook*>(context);
    // A timeout delivered after an abort finds Exit here and leaves the light off.
    if(hook->state != StartupDfuHookStateDfuWarn) return;
    NIMO_LOG_I(kStartupDfuHookTag, "Firmware update mode");
    status_lights_run_preset(hook->lights, StatusLightsPresetStaticColor, kUpdateRed);
    // From now on on_custom_event ignores a release of Start; on_link_in_sync is what still leads
    // to abort_update.
    hook->state = StartupDfuHookStateDfuEnter;
}

void warn(Hook* hook) {
    NIMO_LOG_I(kStartupDfuHookTag, "Start held: firmware update in %lu ms", static_cast<unsigned long>(kWarnMs));
    status_lights_run_preset(hook->lights, StatusLightsPresetBlink, kWarnOrange);
    hook->state = StartupDfuHookStateDfuWarn;
    nimo_event_loop_timer_start(hook->warn_timer, kWarnMs);
}

// Both watches come before the state is read, so that no change falls between the two.
bool watch_start(Hook* hook) {
    nimo_event_loop_set_custom_event_callback(hook->loop, on_custom_event, hook);
    hook->warn_timer = nimo_event_loop_timer_alloc(hook->loop, on_warn_timeout, NimoEventLoopTimerTypeOnce, hook);
    hook->input_events = static_cast<NimoPubSub*>(nimo_record_open(INPUT_EVENTS_RECORD));
    hook->input_subscription = nimo_pubsub_subscribe(hook->input_events, on_input_event, hook);
    // Start may have been released since the start-up hook looked. A release before this read
    // gives `held` false; a later one reaches the subscription made above and is handled once the
    // loop runs.
    const bool held = (input_get_absolute_state(hook->input).buttons & InputButtonMaskStart) != 0;
    hook->intercom = static_cast<Intercom*>(nimo_record_open(INTERCOM_RECORD));
    hook->in_sync_call = intercom_call_when_in_sync(hook->intercom, hook->loop, on_link_in_sync, hook);
    // False means there is nothing to warn about: the caller skips the loop, the light is never
    // touched, and watch_end undoes the registrations made here.
    return held && !intercom_is_in_sync(hook->intercom);
}

// Runs whether or not the loop ran. The subscription goes first, since on_input_event uses the
// loop from another thread, and the timer is freed while its loop still exists. The input record
// closed here was opened by the start-up hook, which handed it over with the thread's argument.
void watch_end(Hook* hook) {
    nimo_pubsub_unsubscribe(hook->input_events, hook->input_subscription);
    if(hook->in_sync_call != nullptr) intercom_call_when_in_sync_cancel(hook->in_sync_call);
    nimo_event_loop_timer_free(hook->warn_timer);
    nimo_record_close(INTERCOM_RECORD);
    nimo_record_close(INPUT_EVENTS_RECORD);
    nimo_record_close(INPUT_RECORD);
}

}  // namespace

int32_t startup_dfu_hook_thread(void* context) {
    // The callbacks hold pointers to this stack object, so watch_end has to detach them before the
    // function returns.
    Hook hook{};
    hook.input = static_cast<Input*>(context);
    hook.loop = nimo_event_loop_alloc();
    if(watch_start(&hook)) {
        hook.lights = static_cast<StatusLights*>(nimo_record_open(STATUS_LIGHTS_RECORD));
        warn(&hook);
        // Blocks here through warning and update mode, until abort_update stops the loop.
        nimo_event_loop_run(hook.loop);
        nimo_record_close(STATUS_LIGHTS_RECORD);
    }
    watch_end(&hook);
    nimo_event_loop_free(hook.loop);
    return 0;
}
