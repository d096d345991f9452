// Privacy: the local IRK, the resolving list and the resolution of the
// centrals' private addresses against it.
#include <algorithm>
#include <cstring>

#include "ble_controller.h"

namespace sim::np::ble {

namespace {

constexpr uint8_t kAdd = 1, kRemove = 2, kClear = 3;
constexpr uint16_t kMaxRpaTimeoutS = 0xA1B8;

// Reads six bytes, so callers check the pointer first. Any type other than LE_RANDOM_ADDRESS makes
// a public address.
DeviceAddress address_of(uint8_t type, const uint8_t* bytes) {
    DeviceAddress address;
    address.random = type == LE_RANDOM_ADDRESS;
    std::memcpy(address.bytes.data(), bytes, 6);
    return address;
}

Key key_of(const uint8_t* bytes) {
    Key key{};
    std::memcpy(key.data(), bytes, key.size());
    return key;
}

// Looks a peer up by its identity address, not by the private address it may be using. Returns
// end() when there is none; adding or erasing an entry may invalidate the iterator.
std::vector<ResolvingEntry>::iterator listed(Controller& c, const DeviceAddress& identity) {
    return std::find_if(c.resolving.begin(), c.resolving.end(),
                        [&](const ResolvingEntry& entry) { return entry.identity == identity; });
}

// A peer already listed gets its new keys: a phone that pairs again replaces its old ones.
sl_status_t add(Controller& c, uint8_t type, const uint8_t* address, const uint8_t* peer_irk, const uint8_t* local_irk) {
    if(address == nullptr || peer_irk == nullptr || local_irk == nullptr) return SL_STATUS_NULL_POINTER;
    if(type > LE_RANDOM_ADDRESS) return RSI_BLE_ERROR_INVALID_PARAMETER;
    ResolvingEntry entry{address_of(type, address), key_of(peer_irk), key_of(local_irk), 0};
    auto found = listed(c, entry.identity);
    if(found != c.resolving.end()) {
        *found = entry;
        return SL_STATUS_OK;
    }
    // Checked only after the lookup, so a full list still takes new keys for a peer it already
    // holds.
    if(c.resolving.size() >= kResolvingListSize) return RSI_BLE_ERROR_LIMIT_REACHED;
    c.resolving.push_back(entry);
    return SL_STATUS_OK;
}

}  // namespace

// Finds whose private address this is by trying the peer IRKs in list order; the first match wins.
// The entry is returned as a copy, so later changes to the list do not reach it. Nothing is
// returned while resolution is off or for an address that isn't resolvable.
std::optional<ResolvingEntry> resolve(const Controller& c, const DeviceAddress& address) {
    if(!c.resolution_enabled || !is_rpa(address)) return std::nullopt;
    for(const ResolvingEntry& entry : c.resolving) {
        // An entry without a peer IRK is passed over, so it can't be taken for the owner of an
        // address.
        if(entry.peer_irk != Key{} && resolves(entry.peer_irk, address)) return entry;
    }
    return std::nullopt;
}

// Draws new random bytes at each call, so two calls give unrelated addresses. A caller that needs
// the same address again must keep the result.
DeviceAddress own_rpa(const Controller& c) {
    return make_rpa(c.local_irk, random_bytes<3>());
}

}  // namespace sim::np::ble

namespace ble = sim::np::ble;

extern "C" {

sl_status_t rsi_ble_set_local_irk_value(const uint8_t* irk) {
    return ble::call("rsi_ble_set_local_irk_value", [&](ble::Controller& c) -> sl_status_t {
        if(irk == nullptr) return SL_STATUS_NULL_POINTER;
        // Applies to private addresses made from now on and to the IRK sent in later key
        // distributions. Entries in the resolving list keep the local IRK they were added with.
        c.local_irk = ble::key_of(irk);
        return SL_STATUS_OK;
    });
}

// Gives the capacity of the list, not the number of entries in it, so the answer is the same
// before and after adding peers.
sl_status_t rsi_ble_get_resolving_list_size(uint8_t* size) {
    return ble::call("rsi_ble_get_resolving_list_size", [&](ble::Controller&) -> sl_status_t {
        if(size == nullptr) return SL_STATUS_NULL_POINTER;
        *size = ble::kResolvingListSize;
        return SL_STATUS_OK;
    });
}

sl_status_t rsi_ble_resolvlist(uint8_t process_type, uint8_t remote_dev_addr_type, const uint8_t* remote_dev_address,
                               const uint8_t* peer_irk, const uint8_t* local_irk) {
    return ble::call("rsi_ble_resolvlist", [&](ble::Controller& c) -> sl_status_t {
        // Only adding needs the two IRKs, and clearing needs no address either, so null pointers
        // are accepted where the action doesn't use them.
        switch(process_type) {
        case ble::kAdd:
            return ble::add(c, remote_dev_addr_type, remote_dev_address, peer_irk, local_irk);
        case ble::kRemove: {
            if(remote_dev_address == nullptr) return SL_STATUS_NULL_POINTER;
            auto found = ble::listed(c, ble::address_of(remote_dev_addr_type, remote_dev_address));
            if(found == c.resolving.end()) return RSI_BLE_ERROR_UNKNOWN_CONNECTION;
            c.resolving.erase(found);
            return SL_STATUS_OK;
        }
        case ble::kClear:
            c.resolving.clear();
            return SL_STATUS_OK;
        default:
            return RSI_BLE_ERROR_INVALID_PARAMETER;
        }
    });
}

sl_status_t rsi_ble_set_addr_resolution_enable(uint8_t enable, uint16_t tout) {
    return ble::call("rsi_ble_set_addr_resolution_enable", [&](ble::Controller& c) -> sl_status_t {
        // The time-out is checked even when resolution is being turned off, so disabling with 0 is
        // refused and both settings stay as they were.
        if(enable > 1 || tout == 0 || tout > ble::kMaxRpaTimeoutS) return RSI_BLE_ERROR_INVALID_PARAMETER;
        // Turning resolution off makes resolve() find nothing, but the list keeps its entries for
        // when it is turned on again.
        c.resolution_enabled = enable == 1;
        c.rpa_timeout_s = tout;
        return SL_STATUS_OK;
    });
}

sl_status_t rsi_ble_set_privacy_mode(uint8_t remote_dev_addr_type, const uint8_t* remote_dev_address,
                                     uint8_t privacy_mode) {
    return ble::call("rsi_ble_set_privacy_mode", [&](ble::Controller& c) -> sl_status_t {
        if(remote_dev_address == nullptr) return SL_STATUS_NULL_POINTER;
        if(privacy_mode > 1) return RSI_BLE_ERROR_INVALID_PARAMETER;
        // The mode belongs to a list entry, so the peer must have been added first, with the same
        // address type and address.
        auto found = ble::listed(c, ble::address_of(remote_dev_addr_type, remote_dev_address));
        if(found == c.resolving.end()) return RSI_BLE_ERROR_UNKNOWN_CONNECTION;
        found->privacy_mode = privacy_mode;
        return SL_STATUS_OK;
    });
}

}  // extern "C"
