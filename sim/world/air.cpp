/*
 * Decides which simulated access point the station is associated with and carries Ethernet frames
 * between the two. join picks an access point and records its id; later calls look that id up
 * through joined_ap, so one that has gone yields null. The station's frames leave through transmit
 * to a listener and a TAP bridge, and frames for it arrive through deliver. The mutex is not
 * recursive and stays held during calls out to listeners, the event sink and the radio, so none of
 * those may call back into a locking method on the same thread.
 */
#include "air.h"

#include <algorithm>
#include <cstdio>

namespace sim::world {

namespace {

// The reason check_link hands the radio when an established link goes; join answers with the same
// status when nothing matches.
constexpr sl_status_t kLost = SL_STATUS_SI91X_NO_AP_FOUND;

bool is_enterprise(sl_wifi_security_t security) {
    return security == SL_WIFI_WPA_ENTERPRISE || security == SL_WIFI_WPA2_ENTERPRISE ||
           security == SL_WIFI_WPA3_ENTERPRISE || security == SL_WIFI_WPA3_TRANSITION_ENTERPRISE;
}

// Which networks a station set for `asked` can join: the mixed kinds offer
// both of theirs, and a station set for a mixed kind takes either.
bool fits(sl_wifi_security_t asked, sl_wifi_security_t offered) {
    // Comes before the switch so that the default case cannot match two equal enterprise kinds.
    if(is_enterprise(offered)) return false;
    switch(asked) {
    case SL_WIFI_WPA:
        return offered == SL_WIFI_WPA || offered == SL_WIFI_WPA_WPA2_MIXED;
    case SL_WIFI_WPA2:
        return offered == SL_WIFI_WPA2 || offered == SL_WIFI_WPA_WPA2_MIXED || offered == SL_WIFI_WPA3_TRANSITION;
    case SL_WIFI_WPA_WPA2_MIXED:
        return offered == SL_WIFI_WPA || offered == SL_WIFI_WPA2 || offered == SL_WIFI_WPA_WPA2_MIXED ||
               offered == SL_WIFI_WPA3_TRANSITION;
    case SL_WIFI_WPA3:
        return offered == SL_WIFI_WPA3 || offered == SL_WIFI_WPA3_TRANSITION;
    case SL_WIFI_WPA3_TRANSITION:
        return offered == SL_WIFI_WPA2 || offered == SL_WIFI_WPA3 || offered == SL_WIFI_WPA3_TRANSITION;
    // Open and WEP end up here and need an exact match.
    default:
        return offered == asked;
    }
}

// True for the all-zero BSSID, which join takes as no preference.
bool any(const np::Bssid& bssid) {
    return std::all_of(bssid.begin(), bssid.end(), [](uint8_t byte) { return byte == 0; });
}

bool audible(const np::Network& network) {
    return network.signal_dbm >= np::kSensitivityDbm;
}

// Reads the destination address, the first six bytes of an Ethernet frame, without checking the
// length; deliver does that first. The low bit of the first byte marks multicast and broadcast, so
// ff:ff:ff:ff:ff:ff passes for any station.
bool for_station(std::span<const uint8_t> frame, const np::Bssid& station) {
    constexpr uint8_t kGroupBit = 0x01;
    return (frame[0] & kGroupBit) != 0 || std::equal(station.begin(), station.end(), frame.begin());
}

}  // namespace

std::string bssid_text(const np::Bssid& bssid) {
    // Six pairs of digits and five colons make 17 characters, plus the terminating zero.
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", bssid[0], bssid[1], bssid[2], bssid[3],
                  bssid[4], bssid[5]);
    return text;
}

Air::Air(EventSink events) : events_(std::move(events)) {
    np::attach_air(this);
}

Air::~Air() {
    np::attach_air(nullptr);
    std::vector<std::unique_ptr<AccessPoint>> gone;
    {
        // Once the list is empty, a bridge's late frame finds no access point in by_id and is
        // dropped.
        std::lock_guard guard(lock_);
        gone.swap(aps_);
    }
    // The bridges' threads stop here, with the lock free for one that is handing a frame in.
}

std::vector<np::Network> Air::in_range() {
    std::lock_guard guard(lock_);
    std::vector<const AccessPoint*> heard;
    for(const auto& ap : aps_) {
        if(ap->on_air && audible(ap->network)) heard.push_back(ap.get());
    }
    // Orders by channel, then by when each went on the air. The result holds copies, so the caller
    // can use it without the lock.
    std::sort(heard.begin(), heard.end(), [](const AccessPoint* a, const AccessPoint* b) {
        if(a->network.channel != b->network.channel) return a->network.channel < b->network.channel;
        return a->on_air_since < b->on_air_since;
    });
    std::vector<np::Network> networks;
    for(const AccessPoint* ap : heard) networks.push_back(ap->network);
    return networks;
}

sl_status_t Air::join(const np::JoinRequest& request) {
    std::lock_guard guard(lock_);
    AccessPoint* best = nullptr;
    for(const auto& ap : aps_) {
        const np::Network& n = ap->network;
        if(!ap->on_air || !audible(n) || n.ssid != request.ssid) continue;
        if(request.channel != 0 && n.channel != request.channel) continue;
        if(!any(request.bssid) && n.bssid != request.bssid) continue;
        // The strongest match wins, and on a tie the one added first. Security is checked on the
        // winner alone: with -40 and -70 dBm under one SSID, a mismatch at -40 fails the join even
        // if the -70 one would fit.
        if(best == nullptr || n.signal_dbm > best->network.signal_dbm) best = ap.get();
    }
    if(best == nullptr) return SL_STATUS_SI91X_NO_AP_FOUND;
    if(!fits(request.security, best->network.security)) return SL_STATUS_SI91X_SECURITY_MISMATCH;
    if(request.security != SL_WIFI_OPEN && request.passphrase != best->passphrase) {
        return SL_STATUS_SI91X_AUTHENTICATION_FAILED;
    }
    // Reached after the checks have passed, so a refused join leaves an earlier association as it
    // was.
    association_ = Association{best->id, request.station};
    event("air joined " + bssid_text(best->network.bssid));
    return SL_STATUS_OK;
}

void Air::leave() {
    std::lock_guard guard(lock_);
    association_.reset();
}

std::optional<np::Network> Air::joined() {
    std::lock_guard guard(lock_);
    AccessPoint* ap = joined_ap();
    if(ap == nullptr) return std::nullopt;
    return ap->network;
}

void Air::transmit(std::span<const uint8_t> frame) {
    std::lock_guard guard(lock_);
    AccessPoint* ap = joined_ap();
    if(ap == nullptr) return;
    // The listener runs under lock_, before the bridge gets the frame.
    if(ap->listener) ap->listener(frame);
    if(ap->tap) ap->tap->send(frame);
}

bool Air::listen(const np::Bssid& bssid, TapBridge::FrameSink listener) {
    std::lock_guard guard(lock_);
    for(const auto& ap : aps_) {
        if(ap->network.bssid != bssid) continue;
        // Replaces an earlier listener of this access point; an empty one switches listening off.
        ap->listener = std::move(listener);
        return true;
    }
    return false;
}

void Air::from_segment(const np::Bssid& bssid, std::span<const uint8_t> frame) {
    std::lock_guard guard(lock_);
    AccessPoint* ap = joined_ap();
    if(ap != nullptr && ap->network.bssid == bssid) deliver(*ap, frame);
}

void Air::deliver(AccessPoint& ap, std::span<const uint8_t> frame) {
    // The order of the tests matters: the first proves association_ is set before its station is
    // read, and the second guarantees the 14-byte Ethernet header before for_station looks at the
    // address.
    if(&ap != joined_ap() || frame.size() < 14 || !for_station(frame, association_->station)) return;
    if(frame.size() > np::kMaxFrame) {
        ap.oversized++;
        return;
    }
    ap.from_segment++;
    np::receive_frame(frame);
}

// Ids come from a counter that goes up with each add, so an old id held by an association or a
// bridge finds null, not a newer access point.
Air::AccessPoint* Air::by_id(uint64_t id) {
    for(const auto& ap : aps_) {
        if(ap->id == id) return ap.get();
    }
    return nullptr;
}

Air::AccessPoint* Air::joined_ap() {
    return association_ ? by_id(association_->ap_id) : nullptr;
}

// Call this after any change to on_air or signal_dbm, and before erasing an access point, as the
// loss event takes its BSSID from the entry. The association is cleared before the radio is told.
void Air::check_link() {
    if(!association_) return;
    AccessPoint* ap = by_id(association_->ap_id);
    if(ap != nullptr && ap->on_air && audible(ap->network)) return;
    association_.reset();
    if(ap != nullptr) event("air lost " + bssid_text(ap->network.bssid));
    np::lose_network(kLost);
}

std::unique_ptr<TapBridge> Air::open_bridge(AccessPoint& ap, const std::string& name, std::string& error) {
    // The callback keeps the id, not the reference, because the access point may be out of the
    // list by the time the bridge's thread gets lock_.
    uint64_t id = ap.id;
    return TapBridge::open(
        name,
        [this, id](std::span<const uint8_t> frame) {
            std::lock_guard guard(lock_);
            if(AccessPoint* found = by_id(id)) deliver(*found, frame);
        },
        error);
}

void Air::event(const std::string& line) const {
    if(events_) events_(line);
}

}  // namespace sim::world
