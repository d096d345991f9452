// Ready messages the link sends on its openers' behalf, in the order the
// channels were opened: each goes out whenever the transmit frame comes back
// to the service thread, before any other sender gets it.
#include "applications/services/intercom/intercom_i.h"
#include "nimo/core/check.h"
#include "nimo/core/critical.h"

namespace {

uint32_t bit_of(uint8_t channel_id) {
    return 1u << channel_id;
}

// A channel already waiting for its announcement needs no second one.
void push(IntercomAnnouncements* announcements, IntercomChannelId channel_id) {
    nimo::CriticalSection guard;
    if(announcements->pending & bit_of(channel_id)) return;
    announcements->ids[(announcements->head + announcements->count) % announcements->ids.size()] = channel_id;
    announcements->count++;
    announcements->pending |= bit_of(channel_id);
}

bool pop(IntercomAnnouncements* announcements, IntercomChannelId* channel_id) {
    nimo::CriticalSection guard;
    if(announcements->count == 0) return false;
    *channel_id = IntercomChannelId(announcements->ids[announcements->head]);
    announcements->head = (announcements->head + 1) % announcements->ids.size();
    announcements->count--;
    announcements->pending &= ~bit_of(*channel_id);
    return true;
}

}  // namespace

void intercom_announce(Intercom* intercom, IntercomChannelId channel_id) {
    push(&intercom->announcements, channel_id);
    nimo_event_loop_set_custom_event(intercom->event_loop, IntercomCustomEventAnnounce);
}

void intercom_release_tx(Intercom* intercom) {
    IntercomChannelId channel_id;
    if(pop(&intercom->announcements, &channel_id)) {
        intercom_fill_ready(&intercom->tx_frame, channel_id);
        intercom_do_tx(intercom);
        return;
    }
    nimo_check(nimo_semaphore_release(intercom->tx_semaphore) == NimoStatusOk);
}

// A busy frame, a handshake or a failed link keeps it: the announcement waits for
// the frame's release, or for ever on a link that never gets it back.
void intercom_announce_if_idle(Intercom* intercom) {
    if(nimo_semaphore_acquire(intercom->tx_semaphore, 0) == NimoStatusOk) intercom_release_tx(intercom);
}
