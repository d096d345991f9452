// The air around the chip: access points, each with its SSID, BSSID,
// channel, signal level, security and pass phrase, each an Ethernet segment
// that the station joins and that can be bridged to a Linux TAP interface.
// The station's radio (sim/np) reaches it from the processor's thread;
// control-socket verbs and the bridges' threads change it from theirs. A
// joined station loses its network when its access point goes off the air,
// is removed, or fades below the radio's sensitivity.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "radio.h"
#include "tap_bridge.h"
#include "verb_table.h"

namespace sim::world {

class Air final : public np::Air {
public:
    // Join and loss events go to `events` ("air joined BSSID", "air lost BSSID").
    explicit Air(EventSink events = {});
    ~Air() override;
    Air(const Air&) = delete;
    Air& operator=(const Air&) = delete;

    // ap, station.
    void register_verbs(VerbTable& table);

    // The station's side.
    std::vector<np::Network> in_range() override;
    sl_status_t join(const np::JoinRequest& request) override;
    void leave() override;
    std::optional<np::Network> joined() override;
    void transmit(std::span<const uint8_t> frame) override;

    // A frame onto `bssid`'s segment from elsewhere on it (its Linux side): it
    // reaches the station when the station is joined there and the frame is
    // for it. Bridges call it; so do tests.
    void from_segment(const np::Bssid& bssid, std::span<const uint8_t> frame);
    // Another end of `bssid`'s segment beside its bridge (tests): it hears the
    // station's frames there. False when there is no such access point.
    bool listen(const np::Bssid& bssid, TapBridge::FrameSink listener);

private:
    struct AccessPoint {
        uint64_t id = 0;
        np::Network network;
        std::vector<uint8_t> passphrase;
        bool on_air = true;
        uint64_t on_air_since = 0;  // orders the access points of one channel
        std::unique_ptr<TapBridge> tap;
        TapBridge::FrameSink listener;
        uint64_t from_segment = 0;  // frames of the segment that reached the station
        uint64_t oversized = 0;     // frames of the segment too long for the station, dropped
    };
    struct Association {
        uint64_t ap_id = 0;
        np::Bssid station{};
    };

    // What a verb takes away: destroyed once the lock is free, since a
    // bridge's thread may be waiting for it to hand a frame in.
    struct Gone {
        std::unique_ptr<AccessPoint> ap;
        std::unique_ptr<TapBridge> tap;
    };

    // Verbs (air_verbs.cpp).
    std::string ap_command(std::istringstream& words);
    std::string add(std::istringstream& words);
    std::string remove(std::istringstream& words);
    std::string set_on_air(std::istringstream& words, bool on);
    std::string signal(std::istringstream& words);
    std::string list();
    std::string bridge(std::istringstream& words);
    std::string unbridge(std::istringstream& words);
    std::string station();
    // With lock_ held: the access point a verb names (its BSSID, or its SSID when only one has it).
    AccessPoint* find(const std::string& name, std::string& error);
    // Runs `action` on the access point `name`, with lock_ held; its answer, or why there is no such access point.
    std::string change(const std::string& name, const std::function<std::string(AccessPoint&, Gone&)>& action);

    // With lock_ held.
    AccessPoint* by_id(uint64_t id);
    AccessPoint* joined_ap();
    // A frame of `ap`'s segment to the station, when it is joined there and the frame is for it.
    void deliver(AccessPoint& ap, std::span<const uint8_t> frame);
    // Loses the station's network when its access point no longer carries it.
    void check_link();
    std::unique_ptr<TapBridge> open_bridge(AccessPoint& ap, const std::string& name, std::string& error);
    void event(const std::string& line) const;

    EventSink events_;
    std::mutex lock_;
    std::vector<std::unique_ptr<AccessPoint>> aps_;  // guarded by lock_, like everything below
    std::optional<Association> association_;
    uint64_t next_id_ = 1;
    uint64_t next_on_air_ = 1;
};

std::string bssid_text(const np::Bssid& bssid);

}  // namespace sim::world
