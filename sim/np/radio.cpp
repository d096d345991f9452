// The air the station reaches: the world's, or an empty one.
#include <atomic>

#include "nwp.h"

namespace sim::np {

namespace {

// Gives the station an Air at all times: air() returns the attached one or, without one, an empty
// air where nothing is in range and joins fail.
class EmptyAir final : public Air {
public:
    std::vector<Network> in_range() override { return {}; }
    sl_status_t join(const JoinRequest&) override { return SL_STATUS_SI91X_NO_AP_FOUND; }
    void leave() override {}
    std::optional<Network> joined() override { return std::nullopt; }
    void transmit(std::span<const uint8_t>) override {}
};

EmptyAir empty;
std::atomic<Air*> attached{nullptr};

}  // namespace

void attach_air(Air* air) {
    attached.store(air);
}

Air& air() {
    // Read once, so that the null test and the dereference see the same pointer if attach_air runs
    // in between.
    Air* current = attached.load();
    return current ? *current : empty;
}

void receive_frame(std::span<const uint8_t> frame) {
    post_frame(frame);
}

void lose_network(sl_status_t reason) {
    post_event(Event{Event::Kind::NetworkLost, reason, SL_WIFI_SCAN_TYPE_ACTIVE, {}});
}

}  // namespace sim::np
