// The results that extended scans keep in the SDK, in the order found, until flushed.
#include <cstring>

#include "np.h"
#include "nwp.h"

namespace sim::np {

namespace {

// Keeps the networks of extended scans for the SDK's query call. store_results turns each network
// into an SDK entry and appends it after those of earlier scans; sl_wifi_get_stored_scan_results
// copies out the entries that pass the caller's filters and leaves the list as it is. The flush
// call and reset() empty it through forget_results.
std::vector<sl_wifi_extended_scan_result_t>& stored() {
    static auto* results = new std::vector<sl_wifi_extended_scan_result_t>;
    return *results;
}

sl_wifi_extended_scan_result_t entry_of(const Network& network) {
    sl_wifi_extended_scan_result_t entry{};
    entry.rf_channel = static_cast<uint8_t>(network.channel);
    entry.security_mode = static_cast<uint8_t>(network.security);
    // Kept as a positive number: -45 dBm becomes 45, so a larger value is a weaker signal.
    entry.rssi = static_cast<uint8_t>(-network.signal_dbm);
    entry.network_type = 1;
    copy_ssid(network.ssid, entry.ssid);
    std::memcpy(entry.bssid, network.bssid.data(), sizeof entry.bssid);
    return entry;
}

bool kept(const sl_wifi_extended_scan_result_t& entry, const sl_wifi_extended_scan_result_parameters_t& p) {
    if(p.channel_filter && entry.rf_channel != *p.channel_filter) return false;
    if(p.security_mode_filter && entry.security_mode != *p.security_mode_filter) return false;
    // The filter names the weakest signal let through: with 70, an entry of 60 (-60 dBm) stays and
    // one of 80 is dropped.
    if(p.rssi_filter && entry.rssi > *p.rssi_filter) return false;
    return !p.network_type_filter || entry.network_type == *p.network_type_filter;
}

}  // namespace

void copy_ssid(const std::vector<uint8_t>& ssid, uint8_t (&field)[34]) {
    std::memset(field, 0, sizeof field);
    // At most 32 of the 34 bytes are filled, so the name always ends in zeros.
    std::memcpy(field, ssid.data(), std::min(ssid.size(), sizeof field - 2));
}

void store_results(const std::vector<Network>& found) {
    // Cannot wrap below zero, as the list never grows past kMaxNetworks: with room for 2 and 5
    // found, the first 2 are kept and 3 counted as not stored.
    size_t room = kMaxNetworks - stored().size();
    size_t taken = std::min(room, found.size());
    for(size_t i = 0; i < taken; i++) stored().push_back(entry_of(found[i]));
    if(taken < found.size()) count_not_stored(found.size() - taken);
}

void forget_results() {
    stored().clear();
}

}  // namespace sim::np

extern "C" {

sl_status_t sl_wifi_get_stored_scan_results(sl_wifi_interface_t interface,
                                            sl_wifi_extended_scan_result_parameters_t* parameters) {
    if(auto failure = sim::np::take_failure("sl_wifi_get_stored_scan_results")) return *failure;
    if((interface & SL_WIFI_CLIENT_INTERFACE) == 0) return SL_STATUS_NOT_SUPPORTED;
    if(parameters == nullptr || parameters->result_count == nullptr) return SL_STATUS_NULL_POINTER;
    if(parameters->scan_results == nullptr && parameters->array_length > 0) return SL_STATUS_NULL_POINTER;
    uint16_t count = 0;
    for(const sl_wifi_extended_scan_result_t& entry : sim::np::stored()) {
        // Tested before the copy, so an array_length of 0 never touches scan_results, which may
        // then be null.
        if(count == parameters->array_length) break;
        if(sim::np::kept(entry, *parameters)) parameters->scan_results[count++] = entry;
    }
    *parameters->result_count = count;
    return SL_STATUS_OK;
}

void sli_wifi_flush_scan_results_database(void) {
    sim::np::forget_results();
}

}  // extern "C"
