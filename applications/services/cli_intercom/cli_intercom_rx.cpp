// The channel's receive callback. It runs in the link's receive thread, which
// serves every channel, so it never waits: a host that types faster than a
// command reads loses the keys that do not fit, rather than stalling the link.
#include "applications/services/cli_intercom/cli_intercom_i.h"
#include "applications/services/cli_intercom/cli_intercom_message.h"
#include "nimo/core/check.h"
#include "nimo/core/log.h"

namespace {

void post(CliIntercom* cli_intercom, CliIntercomInternalEventType type) {
    CliIntercomInternalEvent event{};
    event.type = type;
    if(nimo_message_queue_put(cli_intercom->msg_queue, &event, 0) != NimoStatusOk) {
        NIMO_LOG_W(CLI_INTERCOM_TAG, "Event queue full, dropped %s",
                   type == CliIntercomInternalEventTypeProtocolSpawn ? "Spawn" : "Disconnect");
    }
}

void take_keys(CliIntercom* cli_intercom, const uint8_t* keys, size_t size) {
    const size_t taken = nimo_stream_buffer_send(cli_intercom->intercom_rx_stream, keys, size, 0);
    if(taken == size) return;
    NIMO_LOG_W(CLI_INTERCOM_TAG, "Input stream full, dropped %lu of %lu bytes", static_cast<unsigned long>(size - taken),
               static_cast<unsigned long>(size));
}

}  // namespace

extern "C" void cli_intercom_rx_callback(const uint8_t* data, size_t data_size, void* context) {
    auto* cli_intercom = static_cast<CliIntercom*>(context);
    nimo_check(cli_intercom != nullptr);
    CliIntercomMessage message{};
    const char* why = "";
    if(!cli_intercom_message_parse(data, data_size, &message, &why)) {
        NIMO_LOG_E(CLI_INTERCOM_TAG, "Dropped malformed message (%s): status 0x%02X, frame size %lu", why,
                   data_size > 0 ? data[0] : 0u, static_cast<unsigned long>(data_size));
        return;
    }
    switch(message.type) {
    case CliIntercomMessageTypeSpawn: post(cli_intercom, CliIntercomInternalEventTypeProtocolSpawn); break;
    case CliIntercomMessageTypeDisconnect: post(cli_intercom, CliIntercomInternalEventTypeProtocolDisconnect); break;
    case CliIntercomMessageTypeData: take_keys(cli_intercom, message.payload, message.payload_size); break;
    case CliIntercomMessageTypeMAX: break;
    }
}
