// What the radio hands the application core, from whichever thread it comes:
// kept in order, and the processor's interrupt raised for it.
#include <mutex>

#include "nimo_hal/chip/irq_system.h"
#include "np.h"
#include "nwp.h"
#include "sim_cpu.h"

namespace sim::np {

namespace {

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

// Into the queue, and the interrupt raised for it.
template<typename T>
void post(std::deque<T> Mailbox::*queue, T item) {
    {
        std::lock_guard guard(mailbox().lock);
        (mailbox().*queue).push_back(std::move(item));
    }
    cpu::raise_irq(TASS_P2P_IRQn);
}

template<typename T>
std::optional<T> take(std::deque<T> Mailbox::*queue) {
    std::lock_guard guard(mailbox().lock);
    std::deque<T>& items = mailbox().*queue;
    if(items.empty()) return std::nullopt;
    T item = std::move(items.front());
    items.pop_front();
    return item;
}

}  // namespace

void post_event(Event event) {
    post(&Mailbox::events, std::move(event));
}

std::optional<Event> take_event() {
    return take(&Mailbox::events);
}

void post_ble_event(BleEvent event) {
    post(&Mailbox::ble_events, std::move(event));
}

std::optional<BleEvent> take_ble_event() {
    return take(&Mailbox::ble_events);
}

bool post_frame(std::span<const uint8_t> frame) {
    {
        std::lock_guard guard(mailbox().lock);
        if(mailbox().frames.size() >= kReceiveBuffers) {
            mailbox().counters.overflowed++;
            return false;
        }
        mailbox().frames.emplace_back(frame.begin(), frame.end());
    }
    cpu::raise_irq(TASS_P2P_IRQn);
    return true;
}

std::optional<std::vector<uint8_t>> take_frame() {
    return take(&Mailbox::frames);
}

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

void count_not_stored(size_t networks) {
    std::lock_guard guard(mailbox().lock);
    mailbox().counters.not_stored += networks;
}

StationCounters station_counters() {
    std::lock_guard guard(mailbox().lock);
    return mailbox().counters;
}

void reset_station_counters() {
    std::lock_guard guard(mailbox().lock);
    mailbox().counters = StationCounters{};
}

}  // namespace sim::np
