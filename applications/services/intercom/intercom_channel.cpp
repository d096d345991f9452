// Channels: opening, the ready announcement, waiting for the host's, and
// delivery of received frames to the channel's callback.
#include "applications/services/intercom/intercom_i.h"
#include "nimo/core/check.h"
#include "nimo/core/log.h"

namespace {

constexpr uint16_t kMetaMessageSize = 2;
enum : uint8_t {
    IntercomMetaTypeChannelReady = 0,
    IntercomMetaTypeMax = 1,
};

constexpr IntercomRxDropReason kNoReceiver = {kIntercomChannelTag, "rx_callback==NULL, other side sent data"};

}  // namespace

extern "C" {

IntercomChannel* intercom_channel_open(Intercom* intercom, IntercomChannelId channel_id, IntercomRxCallback callback,
                                       void* context) {
    nimo_check(intercom != nullptr);
    nimo_check(channel_id < IntercomChannelIdMeta);
    IntercomChannel* channel = &intercom->handles[channel_id];
    intercom_channel_set_callback(channel, callback, context);
    intercom_channel_send_ready(channel);
    return channel;
}

void intercom_channel_init(IntercomChannel* channel, Intercom* intercom) {
    nimo_check(channel != nullptr);
    nimo_check(intercom != nullptr);
    channel->intercom = intercom;
    channel->flags = nimo_event_flag_alloc();
    if(intercom_channel_id_of(channel) == IntercomChannelIdMeta) intercom_channel_set_callback(channel, intercom_meta_handler, intercom);
}

void intercom_channel_set_callback(IntercomChannel* channel, IntercomRxCallback callback, void* context) {
    nimo_check(channel != nullptr);
    nimo_check(context == nullptr || callback != nullptr);
    channel->callback_context = context;
    channel->rx_callback = callback;
}

// The link sends the message itself: waiting here for its transmit frame could
// last for good (a host that stops reading, a handshake that fails) and would
// hold the opener's loop with it. Only a link that has never been in sync
// keeps the opener, until it first lets senders in.
void intercom_channel_send_ready(IntercomChannel* channel) {
    nimo_check(channel != nullptr);
    const IntercomChannelId channel_id = intercom_channel_id_of(channel);
    nimo_check(channel_id != IntercomChannelIdMeta);
    Intercom* intercom = channel->intercom;
    if(!intercom->is_initial_sync_done.load()) {
        const uint32_t flags = nimo_event_flag_wait(intercom->link_flags, IntercomLinkFlagSendersIn,
                                                    NimoFlagWaitAll | NimoFlagNoClear, NimoWaitForever);
        nimo_check((flags & NimoFlagError) == 0);
    }
    intercom_announce(intercom, channel_id);
}

bool intercom_channel_await_peer_ready(IntercomChannel* channel, uint32_t timeout_ticks) {
    nimo_check(channel != nullptr);
    nimo_check(intercom_channel_id_of(channel) != IntercomChannelIdMeta);
    const uint32_t flags = nimo_event_flag_wait(channel->flags, IntercomChannelFlagPeerReady,
                                                NimoFlagWaitAll | NimoFlagNoClear, timeout_ticks);
    if(flags == NimoFlagErrorTimeout || flags == NimoFlagErrorResource) return false;
    nimo_check((flags & NimoFlagError) == 0);
    return (flags & IntercomChannelFlagPeerReady) != 0;
}

void intercom_channel_call_callback(IntercomChannel* channel, const IntercomFrame* rx_frame) {
    nimo_check(channel != nullptr);
    nimo_check(rx_frame != nullptr);
    channel->rx_callback(rx_frame->data, rx_frame->data_size, channel->callback_context);
}

}  // extern "C"

void intercom_fill_ready(IntercomFrame* frame, IntercomChannelId channel_id) {
    frame->channel_id = IntercomChannelIdMeta;
    frame->data_size = kMetaMessageSize;
    frame->data[0] = IntercomMetaTypeChannelReady;
    frame->data[1] = channel_id;
    frame->check = intercom_frame_get_checksum(frame);
    NIMO_LOG_D(kIntercomChannelTag, "THIS side ready: %s", intercom_channel_id_name(channel_id));
}

// The host may write any channel id, and may send before this side opened the channel.
void intercom_deliver_frame(Intercom* intercom, const IntercomFrame* frame) {
    if(frame->channel_id >= IntercomChannelIdMax || intercom->handles[frame->channel_id].rx_callback == nullptr) {
        intercom_rx_drop(intercom, &kNoReceiver);
        return;
    }
    intercom_rx_drops_end(intercom);
    intercom_channel_call_callback(&intercom->handles[frame->channel_id], frame);
}

// A malformed message from the host is its fault, not ours: it is dropped, never acted on.
void intercom_meta_handler(const uint8_t* data, size_t data_size, void* context) {
    Intercom* intercom = static_cast<Intercom*>(context);
    if(data_size != kMetaMessageSize) {
        NIMO_LOG_E(kIntercomChannelTag, "Meta message of %u bytes dropped", static_cast<unsigned>(data_size));
        return;
    }
    const uint8_t type = data[0];
    const uint8_t channel_id = data[1];
    // Message kinds beyond the end marker are left for later versions of the protocol.
    if(type > IntercomMetaTypeMax) return;
    if(type == IntercomMetaTypeMax || channel_id >= IntercomChannelIdMeta) {
        NIMO_LOG_E(kIntercomChannelTag, "Meta message type %u for channel %u dropped", static_cast<unsigned>(type),
                   static_cast<unsigned>(channel_id));
        return;
    }
    NIMO_LOG_D(kIntercomChannelTag, "OTHER side ready: %s", intercom_channel_id_name(IntercomChannelId(channel_id)));
    const uint32_t flags = nimo_event_flag_set(intercom->handles[channel_id].flags, IntercomChannelFlagPeerReady);
    nimo_check((flags & NimoFlagError) == 0);
}
