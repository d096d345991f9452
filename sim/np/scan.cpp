// Scans: the radio listens on each asked channel in turn, then tells what it
// heard in one event.
#include <algorithm>

#include "np.h"
#include "nwp.h"
#include "sim_cpu.h"

namespace sim::np {

namespace {

// Runs one scan at a time on the simulated clock. start() checks the request, records it in the
// one shared Scan and sets a deadline; finish() runs at that deadline, filters what the air has in
// range at that moment and posts a ScanDone event. The caller has its SL_STATUS_IN_PROGRESS long
// before and learns the outcome from the event.
constexpr uint64_t kNsPerMs = 1'000'000;
// Bit n - 1 stands for channel n: (1 << 13) - 1 = 0x1FFF covers channels 1 to 13.
constexpr uint16_t kEveryChannel = (1u << kChannels) - 1;

struct Scan {
    bool running = false;
    cpu::DeadlineId deadline = 0;
    uint64_t end_ns = 0;
    sl_wifi_scan_type_t type = SL_WIFI_SCAN_TYPE_ACTIVE;
    uint16_t channels = 0;
    std::optional<std::vector<uint8_t>> ssid;
};

Scan& scan() {
    static auto* running = new Scan;
    return *running;
}

bool heard(const Scan& s, const Network& network) {
    // Must come before the shift below, which channel 0 would make far too wide.
    if(network.channel < 1 || network.channel > kChannels) return false;
    if((s.channels & (1u << (network.channel - 1))) == 0) return false;
    return !s.ssid || *s.ssid == network.ssid;
}

// On the processor, when the radio has listened on the last channel.
void finish() {
    Scan& s = scan();
    s.running = false;
    Event event{Event::Kind::ScanDone, SL_STATUS_OK, s.type, {}};
    // The event has its own failure name, so a scan can start well and still end with an error.
    if(auto failure = take_failure("SL_WIFI_SCAN_RESULT_EVENT")) {
        event.status = *failure;
    } else {
        for(Network& network : air().in_range()) {
            if(heard(s, network)) event.found.push_back(std::move(network));
        }
    }
    post_event(std::move(event));
}

unsigned count_channels(uint16_t channels) {
    return static_cast<unsigned>(__builtin_popcount(channels));
}

sl_status_t start(const sl_wifi_ssid_t* optional_ssid, const sl_wifi_scan_configuration_t& configuration) {
    Scan& s = scan();
    if(s.running || air().joined()) return SL_STATUS_SI91X_SCAN_NOT_POSSIBLE;
    uint16_t channels = configuration.channel_bitmap_2g4 == 0 ? kEveryChannel : configuration.channel_bitmap_2g4;
    // Bit 13 (0x2000), for instance, would be channel 14 and is refused. The checks precede the
    // writes to s, so a refused request changes nothing.
    if((channels & ~kEveryChannel) != 0) return SL_STATUS_INVALID_PARAMETER;
    s.type = configuration.type;
    s.channels = channels;
    // finish() leaves the last scan's name in place; without this a scan for any network would
    // still filter by it.
    s.ssid.reset();
    if(optional_ssid) {
        s.ssid.emplace(optional_ssid->value, optional_ssid->value + std::min<size_t>(optional_ssid->length, 32));
    }
    s.running = true;
    s.end_ns = cpu::now_ns() + count_channels(channels) * kScanDwellMs * kNsPerMs;
    s.deadline = cpu::at(s.end_ns, finish);
    return SL_STATUS_IN_PROGRESS;
}

}  // namespace

bool scanning() {
    return scan().running;
}

uint64_t scan_end_ns() {
    return scan().end_ns;
}

void cancel_scan() {
    // Otherwise finish() would still run at the old deadline and post an event for a scan that was
    // dropped.
    if(scan().running) cpu::cancel(scan().deadline);
    scan() = Scan{};
}

}  // namespace sim::np

extern "C" {

const sl_wifi_scan_configuration_t default_wifi_scan_configuration = {
    .type = SL_WIFI_SCAN_TYPE_ACTIVE,
    .flags = 0,
    .periodic_scan_interval = 0,
    .channel_bitmap_2g4 = 0,
    .lp_mode = 0,
};

sl_status_t sl_wifi_start_scan(sl_wifi_interface_t interface, const sl_wifi_ssid_t* optional_ssid,
                               const sl_wifi_scan_configuration_t* configuration) {
    sim::np::Command command("sl_wifi_start_scan");
    if(auto refused = command.refused()) return *refused;
    sim::np::Command::take(sim::np::kQueryMs);
    if((interface & SL_WIFI_CLIENT_INTERFACE) == 0) return SL_STATUS_NOT_SUPPORTED;
    if(configuration == nullptr) return SL_STATUS_NULL_POINTER;
    if(configuration->type > SL_WIFI_SCAN_TYPE_EXTENDED) return SL_STATUS_INVALID_PARAMETER;
    return sim::np::start(optional_ssid, *configuration);
}

}  // extern "C"
