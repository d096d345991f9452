// Sending: cutting data into frames and handing them one at a time to the
// service thread through the single transmit frame.
#include <string.h>

#include <algorithm>

#include "applications/services/intercom/intercom_i.h"
#include "nimo/core/check.h"
#include "nimo/core/kernel.h"

namespace {

// NimoWaitForever stays for ever; no deadline is ever computed from it.
class Deadline {
public:
    explicit Deadline(NimoWait timeout_ms)
        : start_(nimo_get_tick()),
          ticks_(timeout_ms == NimoWaitForever ? NimoWaitForever : nimo_ms_to_ticks(timeout_ms)) {}
    NimoWait whole() const { return ticks_; }
    NimoWait remaining() const {
        if(ticks_ == NimoWaitForever) return NimoWaitForever;
        const uint32_t elapsed = nimo_get_tick() - start_;
        return elapsed < ticks_ ? ticks_ - elapsed : 0;
    }

private:
    uint32_t start_;
    uint32_t ticks_;
};

void fill_frame(IntercomFrame* frame, IntercomChannelId channel_id, const uint8_t* data, size_t size) {
    memcpy(frame->data, data, size);
    frame->data_size = static_cast<uint16_t>(size);
    frame->channel_id = channel_id;
    frame->check = intercom_frame_get_checksum(frame);
}

}  // namespace

extern "C" {

size_t intercom_tx(IntercomChannel* channel, const uint8_t* data, size_t data_size, NimoWait timeout_ms) {
    nimo_check(channel != nullptr);
    nimo_check(data != nullptr);
    nimo_check(data_size != 0);
    Intercom* intercom = channel->intercom;
    // The service thread is the one that would have to let the frame go.
    nimo_check(nimo_thread_get_current_id() != intercom->service_thread_id);
    const Deadline deadline(timeout_ms);
    if(!intercom_channel_await_peer_ready(channel, deadline.whole())) return 0;
    size_t sent = 0;
    while(sent < data_size) {
        if(nimo_semaphore_acquire(intercom->tx_semaphore, deadline.remaining()) != NimoStatusOk) break;
        const size_t chunk = std::min<size_t>(data_size - sent, INTERCOM_FRAME_DATA_SIZE);
        fill_frame(&intercom->tx_frame, intercom_channel_id_of(channel), data + sent, chunk);
        intercom_do_tx(intercom);
        sent += chunk;
    }
    return sent;
}

void intercom_do_tx(Intercom* intercom) {
    nimo_check(intercom != nullptr);
    nimo_event_loop_set_custom_event(intercom->event_loop, IntercomCustomEventDataAvailable);
}

}  // extern "C"
