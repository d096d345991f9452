// Building the service and its thread's entry.
#include <stdlib.h>

#include <new>

#include "applications/services/cli/cli_commands.h"
#include "applications/services/cli_intercom/cli_intercom_i.h"
#include "nimo/core/check.h"
#include "nimo/core/record.h"

namespace {

// The receive callback puts without waiting, so a fifth event is dropped while four are still
// unhandled.
constexpr uint32_t kQueueLength = 4;
// A payload is at most 63 bytes, the 6-bit length field's limit, so 252 bytes hold four full data
// messages.
constexpr size_t kRxStreamSize = 252;
constexpr size_t kRxStreamTrigger = 1;

// Both queues are built and subscribed before the channel opens, since the receive callback writes
// to them from another thread. What arrives before the loop runs waits there.
CliIntercom* cli_intercom_alloc() {
    CliIntercom* cli_intercom = new(malloc(sizeof(CliIntercom))) CliIntercom{};
    cli_intercom->registry = static_cast<CliRegistry*>(nimo_record_open(RECORD_CLI));
    auto* intercom = static_cast<Intercom*>(nimo_record_open(INTERCOM_RECORD));
    cli_intercom->event_loop = nimo_event_loop_alloc();
    cli_intercom->msg_queue = nimo_message_queue_alloc(kQueueLength, sizeof(CliIntercomInternalEvent));
    nimo_event_loop_subscribe_message_queue(cli_intercom->event_loop, cli_intercom->msg_queue, NimoEventLoopEventIn,
                                            cli_intercom_on_queue, cli_intercom);
    cli_intercom->intercom_rx_stream = nimo_stream_buffer_alloc(kRxStreamSize, kRxStreamTrigger);
    nimo_event_loop_subscribe_stream_buffer(cli_intercom->event_loop, cli_intercom->intercom_rx_stream,
                                            NimoEventLoopEventIn, cli_intercom_on_rx_stream, cli_intercom);
    // Only now: the callback may run as soon as the channel is open.
    cli_intercom->intercom_ch =
        intercom_channel_open(intercom, IntercomChannelIdCli, cli_intercom_rx_callback, cli_intercom);
    // Published last, so whoever opens the record finds every field set. Opening the channel
    // blocks until the link's first handshake, and the record appears only after that.
    nimo_record_create(CLI_INTERCOM_RECORD, cli_intercom);
    return cli_intercom;
}

}  // namespace

extern "C" int32_t cli_intercom_srv(void*) {
    CliIntercom* cli_intercom = cli_intercom_alloc();
    nimo_event_loop_run(cli_intercom->event_loop);
    // The loop is meant to run for good, so its return counts as fatal.
    nimo_crash("cli_intercom event loop ended");
}
