// The host's side: its commands arrive in the link's receive thread.
#include "applications/services/status_lights/status_lights_i.h"
#include "nimo/core/check.h"
#include "nimo/core/log.h"
#include "nimo/core/record.h"

namespace {

// The link's receive thread must never wait on this service: a message that
// finds no room is lost, not the link.
void on_host_message(const uint8_t* data, size_t data_size, void* context) {
    auto* instance = static_cast<StatusLights*>(context);
    if(!status_lights_command_is_valid(data, data_size)) {
        NIMO_LOG_E(kStatusLightsTag, "Invalid command of %u bytes dropped", static_cast<unsigned>(data_size));
        return;
    }
    if(nimo_message_queue_put(instance->command_queue, data, 0) != NimoStatusOk) {
        NIMO_LOG_E(kStatusLightsTag, "Command queue full, command dropped");
    }
}

void on_link_in_sync(void* context) {
    auto* instance = static_cast<StatusLights*>(context);
    instance->intercom_ch =
        intercom_channel_open(instance->intercom, IntercomChannelIdStatusLights, on_host_message, instance);
}

}  // namespace

void status_lights_link_attach(StatusLights* instance) {
    instance->intercom = static_cast<Intercom*>(nimo_record_open(INTERCOM_RECORD));
    intercom_call_when_in_sync(instance->intercom, instance->event_loop, on_link_in_sync, instance);
}
