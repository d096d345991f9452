// The connection: its events at the connection interval, what each carries
// each way by air time, and the end of the link.
#include "ble_controller.h"

namespace sim::np::ble {

namespace {

constexpr uint64_t kNsPerUs = 1000;
constexpr uint64_t kNsPer10Ms = 10'000'000;
// With no feature exchange from the central by then, this side asks.
constexpr uint16_t kOwnFeatureRequestEvent = 2;

// Identifies a connection to callbacks booked for later, which hold only the id. start_events
// raises it before use, so a callback of an ended link finds another id, or no connection, and
// does nothing.
uint64_t next_connection_id = 0;

void post_disconnect(const Connection& link, uint8_t reason) {
    rsi_ble_event_disconnect_t event{};
    fill_address(link.identity, event.dev_addr);
    event.dev_type = address_type(link.identity);
    post(EventKind::Disconnect, event, reason);
}

// Posts the enhanced event first and the plain one second, both under the identity address. The
// private addresses are filled in only when the link uses them; otherwise those fields stay zero
// from the initialisation.
void announce(const Connection& link) {
    rsi_ble_event_enhance_conn_status_t enhanced{};
    enhanced.dev_addr_type = address_type(link.identity);
    fill_address(link.identity, enhanced.dev_addr);
    if(is_rpa(link.local)) fill_address(link.local, enhanced.local_resolvlable_addr);
    if(link.resolved) fill_address(link.peer, enhanced.peer_resolvlable_addr);
    enhanced.role = 1;
    enhanced.conn_interval = link.interval;
    enhanced.conn_latency = link.latency;
    enhanced.supervision_timeout = link.timeout;
    post(EventKind::EnhanceConnect, enhanced);
    rsi_ble_event_conn_status_t plain{};
    plain.dev_addr_type = enhanced.dev_addr_type;
    fill_address(link.identity, plain.dev_addr);
    post(EventKind::Connect, plain);
}

// Hands a complete SDU to the layer it belongs to. One on a channel other than ATT or SMP is
// dropped without an answer.
void on_arrived(Controller& c, Connection& link, Sdu& sdu) {
    if(sdu.control) return link_control(c, link, sdu.bytes);
    if(sdu.channel == kAttChannel) return att_received(c, link, std::move(sdu.bytes));
    if(sdu.channel == kSmpChannel) return smp_received(c, link, sdu.bytes);
}

// Flattens the queue into PDU lengths in sending order, so the counts plan_event returns can be
// applied by take() to the front of the same queue.
PduQueue lengths(const std::deque<Sdu>& queue) {
    PduQueue pdus;
    for(const Sdu& sdu : queue) pdus.insert(pdus.end(), sdu.pdus.begin(), sdu.pdus.end());
    return pdus;
}

// Takes `pdus` PDUs off the queue's front: the SDUs whose last PDU went.
std::vector<Sdu> take(std::deque<Sdu>& queue, size_t pdus) {
    std::vector<Sdu> complete;
    while(pdus > 0 && !queue.empty()) {
        Sdu& front = queue.front();
        size_t n = std::min(pdus, front.pdus.size());
        // Only the list of lengths shrinks; the bytes stay whole until the last PDU goes. With
        // SDUs of three PDUs and one PDU and `pdus` at 2, the first keeps one PDU and nothing is
        // returned; another 2 then completes both.
        front.pdus.erase(front.pdus.begin(), front.pdus.begin() + static_cast<std::ptrdiff_t>(n));
        pdus -= n;
        if(!front.pdus.empty()) break;
        complete.push_back(std::move(front));
        queue.pop_front();
    }
    return complete;
}

bool is_terminate(const Sdu& sdu) {
    return sdu.control && !sdu.bytes.empty() && sdu.bytes[0] == kTerminateInd;
}

// Declared ahead because run_event books the next event, and that event calls run_event again.
void schedule(uint64_t id, uint64_t when_ns);

// What the event leaves for the central, called once the lock is given back.
struct ForCentral {
    Central* central = nullptr;
    std::vector<Sdu> sdus;
    std::optional<uint8_t> disconnected;
};

// Runs one event with the host lock held by the caller, who has checked that a connection exists.
// Instants are applied first, so a new interval or PHY already governs this event's plan and the
// time of the next.
ForCentral run_event(Controller& c) {
    Connection& link = *c.connection;
    apply_instants(link);
    if(!link.announced) {
        link.announced = true;
        announce(link);
    }
    bool encrypted = link.encryption.step == EncryptionStep::On;
    EventCarries carries = plan_event(link.interval * kUnitUs, link.rx_phy, link.tx_phy, encrypted,
                                      lengths(link.from_central), lengths(link.to_central));
    // Both queues are planned and emptied before an arrived SDU is handled, so an answer queued by
    // on_arrived waits for the next event at the earliest.
    std::vector<Sdu> arrived = take(link.from_central, carries.from_central);
    std::vector<Sdu> delivered = take(link.to_central, carries.to_central);
    // Advanced before the arrived PDUs are read, so link_control compares an instant with the
    // coming event. An instant naming the event just run counts as passed.
    link.counter++;
    ForCentral out{link.central, {}, std::nullopt};
    for(Sdu& sdu : delivered) {
        if(sdu.notification) notification_sent(link);
        // Our own terminate has reached the central, so the link ends with its reason and whatever
        // was queued behind it is not delivered.
        if(is_terminate(sdu)) {
            out.disconnected = sdu.bytes[1];
            break;
        }
        out.sdus.push_back(std::move(sdu));
    }
    for(Sdu& sdu : arrived) {
        if(is_terminate(sdu)) {
            post_disconnect(link, sdu.bytes[1]);
            // Destroys the object `link` refers to, so the function must return without touching
            // it. No next event is booked, which ends the chain.
            c.connection.reset();
            return out;
        }
        // Once the link is ending here, the remaining SDUs are only searched for the central's own
        // terminate.
        if(!out.disconnected && !link.dropped) on_arrived(c, link, sdu);
    }
    // A handler above may have dropped the link. end_link sets `ending` before `dropped`, so there
    // is a reason to read.
    if(link.dropped) out.disconnected = *link.ending;
    if(out.disconnected) {
        post_disconnect(link, *out.disconnected);
        c.connection.reset();
        return out;
    }
    if(link.counter == kOwnFeatureRequestEvent && !link.remote_features && !link.ending) {
        queue_control(link, {kPeripheralFeatureReq, kLocalFeatures[0], kLocalFeatures[1], 0, 0, 0, 0, 0, 0});
    }
    schedule(link.id, cpu::now_ns() + link.interval * kUnitUs * kNsPerUs);
    return out;
}

// Does the work under the host lock but calls the central after releasing it, so the central's
// code doesn't run with the lock held.
void connection_event(uint64_t id) {
    ForCentral out;
    {
        std::lock_guard guard(host_lock());
        Controller& c = controller();
        if(!c.connection || c.connection->id != id) return;
        out = run_event(c);
    }
    // After lose() the events go on with no central, and what they would have delivered is
    // discarded.
    if(out.central == nullptr) return;
    for(const Sdu& sdu : out.sdus) {
        if(sdu.control) {
            out.central->ll_control(sdu.bytes);
        } else {
            out.central->l2cap(sdu.channel, sdu.bytes);
        }
    }
    if(out.disconnected) out.central->disconnected(*out.disconnected);
}

void schedule(uint64_t id, uint64_t when_ns) {
    cpu::at(when_ns, [id] { connection_event(id); });
}

// The central vanished: the link is lost once the supervision time-out has passed.
void lost(uint64_t id) {
    std::lock_guard guard(host_lock());
    Controller& c = controller();
    if(!c.connection || c.connection->id != id) return;
    post_disconnect(*c.connection, kReasonSupervisionTimeout);
    c.connection.reset();
}

}  // namespace

// A control PDU is not fragmented: it counts as one PDU of its full size, whatever the data
// length.
void queue_control(Connection& link, std::vector<uint8_t> pdu) {
    Sdu sdu;
    sdu.control = true;
    sdu.pdus = {static_cast<uint16_t>(pdu.size())};
    sdu.bytes = std::move(pdu);
    link.to_central.push_back(std::move(sdu));
}

void queue_l2cap(Connection& link, uint16_t channel, std::vector<uint8_t> bytes, bool notification) {
    Sdu sdu;
    sdu.channel = channel;
    // Cut with the data length in force now; a later change does not re-cut what is queued. The
    // size must be read before `bytes` is moved from.
    sdu.pdus = fragments(bytes.size(), link.tx_octets);
    sdu.bytes = std::move(bytes);
    sdu.notification = notification;
    link.to_central.push_back(std::move(sdu));
}

// The first reason wins; later calls change nothing. The connection object outlives the call, so
// handlers may still use the link, and run_event removes it.
void end_link(Connection& link, uint8_t reason) {
    if(link.ending) return;
    link.ending = reason;
    // A MIC failure drops the link at once; otherwise the central is told.
    if(reason == kReasonMicFailure) {
        link.dropped = true;
        return;
    }
    // Waiting data is thrown away so that the terminate is next to go. The link ends in the event
    // that delivers it.
    link.to_central.clear();
    queue_control(link, {kTerminateInd, reason});
}

void start_events(Controller& c) {
    c.connection->id = ++next_connection_id;
    schedule(c.connection->id, cpu::now_ns() + kFirstEventUs * kNsPerUs);
}

// Removes the link without posting an event and hands the central back, so the caller can deal
// with it. Null means either no connection or a central that had already left.
Central* drop_connection(Controller& c) {
    if(!c.connection) return nullptr;
    Central* central = c.connection->central;  // null once the central has left
    c.connection.reset();
    return central;
}

// Leaves the connection in place, so the firmware still sees a link until lost() runs. The
// time-out counts units of 10 ms: 400 gives 4 s.
void lose(Connection& link) {
    link.central = nullptr;
    link.from_central.clear();
    uint64_t id = link.id;
    cpu::at(cpu::now_ns() + link.timeout * kNsPer10Ms, [id] { lost(id); });
}

}  // namespace sim::np::ble
