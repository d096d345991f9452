// The controller's side of the air for the world's centrals: connecting,
// and what a connected central sends, queued for the next connection event.
#include "ble_controller.h"

namespace sim::np::ble {

namespace {

// The match is by the Central object itself, so once a terminate has cleared `central` the same
// object no longer finds the link and what it still sends is dropped. Call it with the host lock
// held, since the pointer leads into the controller's state.
Connection* connected(Controller& c, Central& central) {
    if(!c.connection || c.connection->central != &central) return nullptr;
    return &*c.connection;
}

}  // namespace

bool connect(Central& central, const ConnectRequest& request) {
    std::lock_guard guard(host_lock());
    Controller& c = controller();
    if(!accepts(c, request)) return false;
    // A CONNECT_IND carries one interval, so it is passed as both ends of the range.
    if(!valid_parameters(request.interval, request.interval, request.latency, request.timeout)) return false;
    Connection link;
    link.central = &central;
    link.peer = request.initiator;
    link.identity = request.initiator;
    if(std::optional<ResolvingEntry> entry = resolve(c, request.initiator)) {
        link.identity = entry->identity;
        link.resolved = true;
    }
    link.local = c.advertising->address;
    link.interval = request.interval;
    link.latency = request.latency;
    link.timeout = request.timeout;
    // This must follow the copy of the advertised address into `link.local`, which reads it from
    // here.
    c.advertising.reset();
    c.connection = std::move(link);
    start_events(c);
    return true;
}

void send_ll_control(Central& central, std::span<const uint8_t> pdu) {
    std::lock_guard guard(host_lock());
    Connection* link = connected(controller(), central);
    if(link == nullptr || pdu.empty()) return;
    // The central counts as gone from here on, yet its PDU still queues behind what it sent
    // earlier.
    if(pdu[0] == kTerminateInd && pdu.size() >= 2) {
        link->central = nullptr;
        link->ending = pdu[1];
    }
    Sdu sdu;
    sdu.control = true;
    sdu.bytes.assign(pdu.begin(), pdu.end());
    sdu.pdus = {static_cast<uint16_t>(pdu.size())};
    link->from_central.push_back(std::move(sdu));
}

void send_l2cap(Central& central, uint16_t channel, std::span<const uint8_t> bytes) {
    std::lock_guard guard(host_lock());
    Connection* link = connected(controller(), central);
    if(link == nullptr) return;
    Sdu sdu;
    sdu.channel = channel;
    sdu.bytes.assign(bytes.begin(), bytes.end());
    sdu.pdus = fragments(bytes.size(), link->rx_octets);
    link->from_central.push_back(std::move(sdu));
}

void terminate(Central& central, uint8_t reason) {
    if(reason != kReasonSupervisionTimeout) {
        const uint8_t pdu[] = {kTerminateInd, reason};
        // This path returns before the lock below is taken, because send_ll_control takes it
        // itself and a std::mutex must not be locked twice by one thread.
        return send_ll_control(central, pdu);
    }
    std::lock_guard guard(host_lock());
    Connection* link = connected(controller(), central);
    if(link == nullptr) return;
    // No PDU is queued on this path; the reason is recorded directly.
    link->ending = reason;
    lose(*link);
}

uint16_t next_event_counter(Central& central) {
    std::lock_guard guard(host_lock());
    Connection* link = connected(controller(), central);
    return link ? link->counter : 0;
}


}  // namespace sim::np::ble
