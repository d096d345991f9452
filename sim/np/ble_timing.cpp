// The connection event model of ble_timing.h.
#include "ble_timing.h"

#include <algorithm>

namespace sim::np::ble {

// Plays a connection event as a run of packet pairs and uses it to estimate sustained notification
// throughput. plan_event only reads the queues and returns how many PDUs fit; removing them is
// left to the caller. link_payload_limit cuts one notification with fragments, tops its queue up
// before each of 1000 events, and credits a notification once its last PDU has gone.
EventCarries plan_event(uint32_t interval_us, Phy central_phy, Phy peripheral_phy, bool encrypted,
                        const PduQueue& from_central, const PduQueue& to_central) {
    EventCarries carries;
    uint32_t elapsed = 0;
    for(;;) {
        bool central_has = carries.from_central < from_central.size();
        bool peripheral_has = carries.to_central < to_central.size();
        bool first = carries.from_central == 0 && carries.to_central == 0 && elapsed == 0;
        if(!first && !central_has && !peripheral_has) break;
        uint16_t central_len = central_has ? from_central[carries.from_central] : 0;
        uint16_t peripheral_len = peripheral_has ? to_central[carries.to_central] : 0;
        uint32_t pair = air_time_us(central_len, central_phy, encrypted) + kIfsUs +
                        air_time_us(peripheral_len, peripheral_phy, encrypted) + kIfsUs;
        // A pair goes whole or not at all. On 1M, unencrypted, 251 octets against an empty answer
        // take 2088 + 150 + 80 + 150 = 2468 µs, so a 7500 µs interval holds three.
        if(elapsed + pair > interval_us) break;
        elapsed += pair;
        if(central_has) carries.from_central++;
        if(peripheral_has) carries.to_central++;
        if(!central_has && !peripheral_has) break;
    }
    return carries;
}

std::deque<uint16_t> fragments(size_t sdu_bytes, uint16_t data_length) {
    std::deque<uint16_t> pdus;
    size_t frame = sdu_bytes + kL2capHeader;
    // data_length must not be zero, or the loop would not advance. A 244-byte SDU makes a 248-byte
    // frame: at 27 octets, nine full PDUs and one of 5.
    for(size_t sent = 0; sent < frame; sent += data_length) {
        pdus.push_back(static_cast<uint16_t>(std::min<size_t>(data_length, frame - sent)));
    }
    return pdus;
}

double link_payload_limit(uint16_t interval, Phy phy, uint16_t data_length, uint16_t mtu, unsigned buffers) {
    constexpr unsigned kEvents = 1000;
    const size_t notification = 3u + (mtu - 3u);
    const std::deque<uint16_t> one = fragments(notification, data_length);
    PduQueue queued;
    std::deque<size_t> left_of;  // PDUs left of each queued notification
    uint64_t delivered = 0;
    for(unsigned event = 0; event < kEvents; event++) {
        while(left_of.size() < buffers) {
            queued.insert(queued.end(), one.begin(), one.end());
            left_of.push_back(one.size());
        }
        size_t carried = plan_event(interval * kUnitUs, phy, phy, false, {}, queued).to_central;
        queued.erase(queued.begin(), queued.begin() + static_cast<std::ptrdiff_t>(carried));
        // An event may finish several notifications or stop inside one, whose remainder stays at
        // the front for the next event.
        while(carried > 0) {
            size_t taken = std::min(carried, left_of.front());
            left_of.front() -= taken;
            carried -= taken;
            if(left_of.front() == 0) {
                left_of.pop_front();
                delivered += mtu - 3u;
            }
        }
    }
    // The integer product is 32 bits wide: an interval of 3200 gives 4,000,000,000 µs, so kEvents
    // has little room to grow.
    return static_cast<double>(delivered) / (kEvents * interval * kUnitUs * 1e-6);
}

}  // namespace sim::np::ble
