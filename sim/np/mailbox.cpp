// What the radio hands the application core, from whichever thread it comes:
// kept in order, and the processor's interrupt raised for it.
#include <mutex>

#include "nimo_hal/chip/irq_system.h"
#include "np.h"
#include "nwp.h"
#include "sim_cpu.h"

namespace sim::np {

namespace {

// The one lock guards the three queues and the counters alike.
struct Mailbox {
    std::mutex lock;
    std::deque<Event> events;
    std::deque<BleEvent> ble_events;
    std::deque<std::vector<uint8_t>> frames;
    StationCounters counters;
};

Mailbox& mailbox() {
    static auto* box = new Mailbox;
    return *box;
}

}  // namespace

// The event is queued before the interrupt is raised, so whoever it wakes finds it. The inner
// block releases the lock first, so that the reader need not wait for this thread.
void post_event(Event event) {
    {
        std::lock_guard guard(mailbox().lock);
        mailbox().events.push_back(std::move(event));
    }
    cpu::raise_irq(TASS_P2P_IRQn);
}

// Moves out the oldest event; an empty result tells a reader that the queue is drained.
std::optional<Event> take_event() {
    std::lock_guard guard(mailbox().lock);
    if(mailbox().events.empty()) return std::nullopt;
    Event event = std::move(mailbox().events.front());
    mailbox().events.pop_front();
    return event;
}

void post_ble_event(BleEvent event) {
    {
        std::lock_guard guard(mailbox().lock);
        mailbox().ble_events.push_back(std::move(event));
    }
    cpu::raise_irq(TASS_P2P_IRQn);
}

std::optional<BleEvent> take_ble_event() {
    std::lock_guard guard(mailbox().lock);
    if(mailbox().ble_events.empty()) return std::nullopt;
    BleEvent event = std::move(mailbox().ble_events.front());
    mailbox().ble_events.pop_front();
    return event;
}

// Unlike the event queues, this one is bounded: with 32 frames waiting, the next is counted as
// overflowed and raises no interrupt.
bool post_frame(std::span<const uint8_t> frame) {
    {
        std::lock_guard guard(mailbox().lock);
        if(mailbox().frames.size() >= kReceiveBuffers) {
            mailbox().counters.overflowed++;
            return false;
        }
        // Copies the bytes, so the caller may reuse its buffer on return.
        mailbox().frames.emplace_back(frame.begin(), frame.end());
    }
    cpu::raise_irq(TASS_P2P_IRQn);
    return true;
}

std::optional<std::vector<uint8_t>> take_frame() {
    std::lock_guard guard(mailbox().lock);
    if(mailbox().frames.empty()) return std::nullopt;
    std::vector<uint8_t> frame = std::move(mailbox().frames.front());
    mailbox().frames.pop_front();
    return frame;
}

// The counters stay, and an interrupt already raised is not withdrawn, so a reader may wake to
// empty queues.
void clear_mailbox() {
    std::lock_guard guard(mailbox().lock);
    mailbox().events.clear();
    mailbox().ble_events.clear();
    mailbox().frames.clear();
}

void count_sent() {
    std::lock_guard guard(mailbox().lock);
    mailbox().counters.sent++;
}

void count_received() {
    std::lock_guard guard(mailbox().lock);
    mailbox().counters.received++;
}

void count_without_hook() {
    std::lock_guard guard(mailbox().lock);
    mailbox().counters.without_hook++;
}

// Adds the number of networks left out, not one per scan.
void count_not_stored(size_t networks) {
    std::lock_guard guard(mailbox().lock);
    mailbox().counters.not_stored += networks;
}

// Returns a copy made under the lock, so its totals all belong to the same moment.
StationCounters station_counters() {
    std::lock_guard guard(mailbox().lock);
    return mailbox().counters;
}

void reset_station_counters() {
    std::lock_guard guard(mailbox().lock);
    mailbox().counters = StationCounters{};
}

}  // namespace sim::np
