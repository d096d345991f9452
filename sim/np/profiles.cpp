// Profiles and credentials as the SDK keeps them for the station's joins.
#include <map>

#include "np.h"
#include "nwp.h"
#include "sl_net.h"

namespace sim::np {

namespace {

// Keeps client profiles and credential bytes in two maps that last until forget_profiles empties
// them. The C calls check their arguments and copy data in or out, while credential() hands stored
// bytes to the join code in station.cpp. Each C call asks take_failure first, so a status from
// there is returned before any argument is looked at.
constexpr uint32_t kMaxCredential = 64;

struct Store {
    std::map<sl_net_profile_id_t, sl_net_wifi_client_profile_t> profiles;
    std::map<uint32_t, std::vector<uint8_t>> credentials;
};

// Allocated on first use and never destroyed, so code that runs during static destruction can
// still reach it.
Store& store() {
    static auto* kept = new Store;
    return *kept;
}

bool is_client(sl_net_interface_t interface) {
    return interface == SL_NET_WIFI_CLIENT_1_INTERFACE || interface == SL_NET_WIFI_CLIENT_2_INTERFACE;
}

bool is_stored_profile(sl_net_profile_id_t id) {
    return id == SL_NET_PROFILE_ID_0 || id == SL_NET_PROFILE_ID_1;
}

}  // namespace

// Returns a copy, which stays valid when the credential is replaced or forgotten later. An id that
// was never set gives nullopt, one set with length 0 an empty vector.
std::optional<std::vector<uint8_t>> credential(uint32_t id) {
    auto found = store().credentials.find(id);
    if(found == store().credentials.end()) return std::nullopt;
    return found->second;
}

void forget_profiles() {
    store() = Store{};
}

}  // namespace sim::np

extern "C" {

sl_status_t sl_net_set_profile(sl_net_interface_t interface, sl_net_profile_id_t profile_id,
                               const sl_net_wifi_client_profile_t* profile) {
    if(auto failure = sim::np::take_failure("sl_net_set_profile")) return *failure;
    if(!sim::np::is_client(interface)) return SL_STATUS_NOT_SUPPORTED;
    if(profile == nullptr) return SL_STATUS_NULL_POINTER;
    if(!sim::np::is_stored_profile(profile_id)) return SL_STATUS_INVALID_PARAMETER;
    sim::np::store().profiles[profile_id] = *profile;
    return SL_STATUS_OK;
}

sl_status_t sl_net_get_profile(sl_net_interface_t interface, sl_net_profile_id_t profile_id,
                               sl_net_wifi_client_profile_t* profile) {
    if(auto failure = sim::np::take_failure("sl_net_get_profile")) return *failure;
    if(!sim::np::is_client(interface)) return SL_STATUS_NOT_SUPPORTED;
    if(profile == nullptr) return SL_STATUS_NULL_POINTER;
    auto found = sim::np::store().profiles.find(profile_id);
    // The id is not checked on reading: one that cannot be stored is simply never found.
    if(found == sim::np::store().profiles.end()) return SL_STATUS_NOT_FOUND;
    *profile = found->second;
    return SL_STATUS_OK;
}

sl_status_t sl_net_set_credential(sl_net_credential_id_t id, sl_net_credential_type_t type, const void* credential,
                                  uint32_t length) {
    if(auto failure = sim::np::take_failure("sl_net_set_credential")) return *failure;
    // 64 bytes pass, 65 are refused. Length 0 passes even with a null pointer.
    if(type != SL_NET_WIFI_PSK || length > sim::np::kMaxCredential) return SL_STATUS_INVALID_PARAMETER;
    if(credential == nullptr && length > 0) return SL_STATUS_NULL_POINTER;
    const auto* bytes = static_cast<const uint8_t*>(credential);
    sim::np::store().credentials[id] = std::vector<uint8_t>(bytes, bytes + length);
    return SL_STATUS_OK;
}

}  // extern "C"
