// Terminal bytes between the link and the shell, in the service thread.
#include <algorithm>

#include "applications/services/cli_intercom/cli_intercom_i.h"
#include "applications/services/cli_intercom/cli_intercom_message.h"
#include "nimo/core/check.h"
#include "nimo/core/log.h"

namespace {

constexpr size_t kInputChunk = 126;
// Bounds the goodbye to the host, so a stalled link does not keep an ended session open.
constexpr NimoWait kDisconnectTimeoutMs = 100;

// Empties the receive stream and logs the total once. The count is asked for again each round, so
// bytes that arrive meanwhile go too.
void discard_input(CliIntercom* cli_intercom, const char* why) {
    uint8_t scratch[kInputChunk];
    size_t dropped = 0;
    while(size_t waiting = nimo_stream_buffer_bytes_available(cli_intercom->intercom_rx_stream)) {
        dropped += nimo_stream_buffer_receive(cli_intercom->intercom_rx_stream, scratch,
                                              std::min(waiting, sizeof scratch), 0);
    }
    NIMO_LOG_W(CLI_INTERCOM_TAG, "Data %s, dropped %lu bytes", why, static_cast<unsigned long>(dropped));
}

// Called once the shell has read something and its pipe has room again.
void resume_input(PipeSide* pipe, void* context) {
    pipe_set_space_freed_callback(pipe, nullptr, static_cast<NimoEventLoopEvent>(0));
    cli_intercom_input_resume(static_cast<CliIntercom*>(context));
}

// The stream's subscription is level-triggered: left in place while the shell's
// pipe is full, it would call back at once, for ever.
void pause_input(CliIntercom* cli_intercom) {
    // Without this flag cli_intercom_input_resume would return at once and the input would stay
    // unsubscribed.
    cli_intercom->rx_paused = true;
    nimo_event_loop_unsubscribe(cli_intercom->event_loop, cli_intercom->intercom_rx_stream);
    pipe_set_space_freed_callback(cli_intercom->own_pipe, resume_input, NimoEventLoopEventFlagOnce);
}

// Sends at most one message. With 100 bytes waiting, the first call takes 63 and the next 37; that
// second message starts with type 2 in the top bits and 37 below, 0x80 | 0x25 = 0xA5.
void send_output_chunk(CliIntercom* cli_intercom) {
    uint8_t message[1 + CLI_INTERCOM_MAX_PAYLOAD];
    const size_t n = std::min<size_t>(pipe_bytes_available(cli_intercom->own_pipe), CLI_INTERCOM_MAX_PAYLOAD);
    nimo_check(pipe_receive(cli_intercom->own_pipe, message + 1, n) == n);
    message[0] = cli_intercom_status_byte(CliIntercomMessageTypeData, n);
    // Waits as long as the link needs: no output is lost, but the service's loop stands still
    // meanwhile.
    intercom_tx(cli_intercom->intercom_ch, message, 1 + n, NimoWaitForever);
}

}  // namespace

extern "C" {

// Passes on one chunk per call, and the level-triggered stream calls again for the rest. With 200
// bytes waiting and room for 50, 50 go over; if the shell has read nothing by the next call, that
// one pauses the input.
void cli_intercom_on_rx_stream(NimoEventLoopObject*, void* context) {
    auto* cli_intercom = static_cast<CliIntercom*>(context);
    if(cli_intercom->own_pipe == nullptr) {
        discard_input(cli_intercom, "while no command line is open");
        return;
    }
    // Left waiting, the level-triggered stream would call back until the broken callback closes the session.
    if(pipe_state(cli_intercom->own_pipe) == PipeStateBroken) {
        discard_input(cli_intercom, "for a shell that has ended");
        return;
    }
    const size_t space = pipe_spaces_available(cli_intercom->own_pipe);
    if(space == 0) {
        pause_input(cli_intercom);
        return;
    }
    uint8_t keys[kInputChunk];
    const size_t n =
        std::min({nimo_stream_buffer_bytes_available(cli_intercom->intercom_rx_stream), space, sizeof keys});
    nimo_check(nimo_stream_buffer_receive(cli_intercom->intercom_rx_stream, keys, n, 0) == n);
    // n is no larger than the space seen above, so this send need not wait for the shell.
    pipe_send(cli_intercom->own_pipe, keys, n);
}

void cli_intercom_on_pipe_data(PipeSide*, void* context) {
    send_output_chunk(static_cast<CliIntercom*>(context));
}

// The order is what the host relies on: remaining output first, then the disconnect message, and
// the session closed last because the draining still needs own_pipe.
void cli_intercom_on_pipe_broken(PipeSide*, void* context) {
    auto* cli_intercom = static_cast<CliIntercom*>(context);
    // The shell's last words may still be waiting behind the breakage.
    while(pipe_bytes_available(cli_intercom->own_pipe) > 0) send_output_chunk(cli_intercom);
    cli_intercom_send_status(cli_intercom, CliIntercomMessageTypeDisconnect, kDisconnectTimeoutMs);
    cli_intercom_session_close(cli_intercom);
}

// Does nothing unless the input is paused, so a repeated call cannot subscribe the stream twice.
void cli_intercom_input_resume(CliIntercom* cli_intercom) {
    if(!cli_intercom->rx_paused) return;
    cli_intercom->rx_paused = false;
    nimo_event_loop_subscribe_stream_buffer(cli_intercom->event_loop, cli_intercom->intercom_rx_stream,
                                            NimoEventLoopEventIn, cli_intercom_on_rx_stream, cli_intercom);
}

// A status message has no payload: its length bits are 0 and the single byte is the whole message.
void cli_intercom_send_status(CliIntercom* cli_intercom, CliIntercomMessageType type, NimoWait timeout) {
    const uint8_t status = cli_intercom_status_byte(type, 0);
    intercom_tx(cli_intercom->intercom_ch, &status, 1, timeout);
}

}  // extern "C"
