// The station: joins and leaves, its link, its frames out.
#include <cstring>

#include "np.h"
#include "nwp.h"
#include "sim_cpu.h"

namespace sim::np {

namespace {

// Carries the station's calls to the air: joining, leaving, link queries and frames out. Apart
// from the frame call, each one makes a Command, which queues it behind other commands, and spends
// simulated time with Command::take before it asks the air. Whether the station is joined is not
// kept here but asked of air().joined() each time.
constexpr uint64_t kNsPerMs = 1'000'000;

bool is_client(sl_wifi_interface_t interface) {
    // Tests one bit, so a value that carries further bits beside the client bit passes too.
    return (interface & SL_WIFI_CLIENT_INTERFACE) != 0;
}

bool is_enterprise(sl_wifi_security_t security) {
    return security == SL_WIFI_WPA_ENTERPRISE || security == SL_WIFI_WPA2_ENTERPRISE ||
           security == SL_WIFI_WPA3_ENTERPRISE || security == SL_WIFI_WPA3_TRANSITION_ENTERPRISE;
}

Bssid own_address() {
    // An address configured on the processor goes before the one from the chip's identity.
    sl_mac_address_t mac = processor().configured_mac.value_or(identity().wifi_mac);
    Bssid address;
    std::memcpy(address.data(), mac.octet, address.size());
    return address;
}

JoinRequest request_of(const sl_wifi_client_configuration_t& configuration) {
    JoinRequest request;
    // Relies on invalid() having bounded the length; a longer one would read past the name's
    // array.
    request.ssid.assign(configuration.ssid.value, configuration.ssid.value + configuration.ssid.length);
    std::memcpy(request.bssid.data(), configuration.bssid.octet, request.bssid.size());
    request.channel = configuration.channel.channel;
    request.security = configuration.security;
    if(configuration.security != SL_WIFI_OPEN) {
        // A missing credential is no error here: the request goes out with an empty passphrase and
        // the air decides.
        request.passphrase = credential(configuration.credential_id).value_or(std::vector<uint8_t>{});
    }
    request.station = own_address();
    return request;
}

// Gives the status of the first check that fails, or nullopt when the configuration can be used.
// The null test has to stay first, since the others read through the pointer.
std::optional<sl_status_t> invalid(const sl_wifi_client_configuration_t* configuration) {
    if(configuration == nullptr) return SL_STATUS_NULL_POINTER;
    if(configuration->ssid.length > sizeof configuration->ssid.value) return SL_STATUS_INVALID_PARAMETER;
    if(configuration->security > SL_WIFI_WPA3_TRANSITION_ENTERPRISE) return SL_STATUS_INVALID_PARAMETER;
    // Channel 0 passes and means any channel.
    if(configuration->channel.channel > kChannels) return SL_STATUS_INVALID_PARAMETER;
    if(is_enterprise(configuration->security)) return SL_STATUS_NOT_SUPPORTED;
    return std::nullopt;
}

// The radio finishes a scan that runs before it starts looking for the network.
void wait_for_scan() {
    if(!scanning()) return;
    uint64_t now = cpu::now_ns();
    uint64_t end = scan_end_ns();
    // Rounds up, so that the wait never ends before the scan does: 2,300,000 ns left give 3 ms,
    // not 2. The test of end against now keeps the unsigned difference from wrapping when the end
    // has already passed.
    if(end > now) Command::take(static_cast<uint32_t>((end - now + kNsPerMs - 1) / kNsPerMs));
}

sl_status_t join(const sl_wifi_client_configuration_t& configuration, uint32_t timeout_ms) {
    // This wait is not counted against timeout_ms, which is compared with the join time alone.
    wait_for_scan();
    // 0 means no limit. A limit shorter than kJoinMs is spent in full and the air is never asked,
    // so the station stays unjoined; a limit equal to kJoinMs lets the join go on.
    if(timeout_ms != 0 && timeout_ms < kJoinMs) {
        Command::take(timeout_ms);
        return SL_STATUS_TIMEOUT;
    }
    Command::take(kJoinMs);
    return air().join(request_of(configuration));
}

}  // namespace

}  // namespace sim::np

extern "C" {

sl_status_t sl_wifi_connect(sl_wifi_interface_t interface, const sl_wifi_client_configuration_t* configuration,
                            uint32_t timeout_ms) {
    sim::np::Command command("sl_wifi_connect");
    if(auto refused = command.refused()) return *refused;
    if(!sim::np::is_client(interface)) return SL_STATUS_NOT_SUPPORTED;
    sim::np::Command::take(sim::np::kQueryMs);
    if(auto invalid = sim::np::invalid(configuration)) return *invalid;
    // A joined station has to disconnect first, even to join the same network again.
    if(sim::np::air().joined()) return SL_STATUS_SI91X_ALREADY_JOINED;
    return sim::np::join(*configuration, timeout_ms);
}

sl_status_t sl_wifi_disconnect(sl_wifi_interface_t interface) {
    sim::np::Command command("sl_wifi_disconnect");
    if(auto refused = command.refused()) return *refused;
    if(!sim::np::is_client(interface)) return SL_STATUS_NOT_SUPPORTED;
    sim::np::Command::take(sim::np::kLeaveMs);
    // Asked after the delay, so a network lost in the meantime counts as not joined.
    if(!sim::np::air().joined()) return SL_STATUS_SI91X_NOT_JOINED;
    sim::np::air().leave();
    return SL_STATUS_OK;
}

sl_status_t sl_wifi_get_wireless_info(sl_si91x_rsp_wireless_info_t* info) {
    sim::np::Command command("sl_wifi_get_wireless_info");
    if(auto refused = command.refused()) return *refused;
    if(info == nullptr) return SL_STATUS_NULL_POINTER;
    sim::np::Command::take(sim::np::kQueryMs);
    // One copy serves all the fields below, so they describe the same network at the same moment.
    // Without a join the caller's struct is left untouched.
    std::optional<sim::np::Network> joined = sim::np::air().joined();
    if(!joined) return SL_STATUS_SI91X_NOT_JOINED;
    *info = sl_si91x_rsp_wireless_info_t{};
    info->wlan_state = 1;
    info->channel_number = static_cast<uint16_t>(joined->channel);
    sim::np::copy_ssid(joined->ssid, info->ssid);
    sim::np::Bssid own = sim::np::own_address();
    std::memcpy(info->mac_address, own.data(), sizeof info->mac_address);
    info->sec_type = static_cast<uint8_t>(joined->security);
    std::memcpy(info->bssid, joined->bssid.data(), sizeof info->bssid);
    return SL_STATUS_OK;
}

sl_status_t sl_wifi_get_signal_strength(sl_wifi_interface_t interface, int32_t* rssi) {
    sim::np::Command command("sl_wifi_get_signal_strength");
    if(auto refused = command.refused()) return *refused;
    if(!sim::np::is_client(interface)) return SL_STATUS_NOT_SUPPORTED;
    if(rssi == nullptr) return SL_STATUS_NULL_POINTER;
    sim::np::Command::take(sim::np::kQueryMs);
    std::optional<sim::np::Network> joined = sim::np::air().joined();
    if(!joined) return SL_STATUS_SI91X_NOT_JOINED;
    *rssi = joined->signal_dbm;
    return SL_STATUS_OK;
}

// Data frames pass beside the command queue, as the SDK's data path does: a
// send waits behind no join or scan.
sl_status_t sl_wifi_send_raw_data_frame(sl_wifi_interface_t interface, const void* data, uint16_t data_length) {
    if(auto failure = sim::np::take_failure("sl_wifi_send_raw_data_frame")) return *failure;
    // No Command is made here, so the call has to check for itself that the processor runs.
    if(!sim::np::processor().running) return SL_STATUS_NOT_INITIALIZED;
    if(!sim::np::is_client(interface)) return SL_STATUS_NOT_SUPPORTED;
    if(data == nullptr) return SL_STATUS_NULL_POINTER;
    // Both limits are allowed lengths: 1518 bytes pass, 1519 do not.
    if(data_length < sim::np::kMinFrame || data_length > sim::np::kMaxFrame) return SL_STATUS_INVALID_PARAMETER;
    if(!sim::np::air().joined()) return SL_STATUS_SI91X_NOT_JOINED;
    sim::np::air().transmit(std::span(static_cast<const uint8_t*>(data), data_length));
    sim::np::count_sent();
    return SL_STATUS_OK;
}

}  // extern "C"
