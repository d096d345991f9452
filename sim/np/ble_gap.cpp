// GAP: the local name and addresses, advertising as the phones see it and
// which CONNECT_IND it takes.
#include <cstring>

#include "ble_controller.h"

namespace sim::np::ble {

namespace {

// Keeps the state of advertising in c.advertising, which the firmware starts and stops, and which
// the other side sees through advertisement() and accepts(). Starting checks the parameters and
// fixes the own address. Both views first call renew_private_address, so a private address changes
// when somebody next looks, not by a timer. An existing connection rules out both starting and
// accepting.
constexpr uint16_t kAdvIntervalMin = 0x0020;
constexpr uint16_t kAdvIntervalMax = 0x4000;
constexpr uint8_t kFilterConnectAny = 1;  // filter policies above it take only listed initiators

bool directed(uint8_t adv_type) {
    return adv_type == DIR_CONN || adv_type == DIR_CONN_LOW_DUTY_CYCLE;
}

bool connectable(uint8_t adv_type) {
    return adv_type == UNDIR_CONN || directed(adv_type);
}

// The default covers UNDIR_CONN. Types outside the known range never get here, since invalid()
// refuses them before the parameters are stored.
AdvertisingPdu pdu_of(uint8_t adv_type) {
    switch(adv_type) {
    case DIR_CONN:
    case DIR_CONN_LOW_DUTY_CYCLE:
        return AdvertisingPdu::AdvDirectInd;
    case UNDIR_SCAN:
        return AdvertisingPdu::AdvScanInd;
    case UNDIR_NON_CONN:
        return AdvertisingPdu::AdvNonconnInd;
    default:
        return AdvertisingPdu::AdvInd;
    }
}

DeviceAddress target_of(const rsi_ble_req_adv_t& params) {
    DeviceAddress target;
    std::memcpy(target.bytes.data(), params.direct_addr, 6);
    target.random = params.direct_addr_type == LE_RANDOM_ADDRESS;
    return target;
}

// Returns the error to report, or nothing when the parameters are good.
std::optional<sl_status_t> invalid(const rsi_ble_req_adv_t& p, const Controller& c) {
    if(p.status != 1 || p.adv_type < UNDIR_CONN || p.adv_type > DIR_CONN_LOW_DUTY_CYCLE) {
        return RSI_BLE_ERROR_INVALID_PARAMETER;
    }
    // The lower bound is tested on the minimum and the upper on the maximum only, which is enough
    // because the minimum may not exceed the maximum. 0x0020 to 0x0020 passes, 0x0100 to 0x0040
    // does not.
    bool intervals = p.adv_int_min >= kAdvIntervalMin && p.adv_int_max <= kAdvIntervalMax &&
                     p.adv_int_min <= p.adv_int_max;
    // High duty cycle directed advertising runs at its own rate.
    if(!intervals && p.adv_type != DIR_CONN) return RSI_BLE_ERROR_INVALID_PARAMETER;
    if(p.adv_channel_map == 0 || p.adv_channel_map > 0x07 || p.filter_type > 3) return RSI_BLE_ERROR_INVALID_PARAMETER;
    if(p.own_addr_type > LE_RESOLVABLE_RANDOM_ADDRESS) return RSI_BLE_ERROR_INVALID_PARAMETER;
    if(directed(p.adv_type) && p.direct_addr_type > LE_RANDOM_ADDRESS) return RSI_BLE_ERROR_INVALID_PARAMETER;
    // own_address() dereferences the random address for this type, so it must have been set
    // beforehand.
    if(p.own_addr_type == LE_RANDOM_ADDRESS && !c.random_address) return RSI_BLE_ERROR_INVALID_PARAMETER;
    return std::nullopt;
}

// Both resolvable types get a private address from own_rpa(). For LE_RANDOM_ADDRESS the caller
// must have passed invalid() first.
DeviceAddress own_address(const Controller& c, uint8_t own_addr_type) {
    if(own_addr_type >= LE_RESOLVABLE_PUBLIC_ADDRESS) return own_rpa(c);
    DeviceAddress address;
    address.random = own_addr_type == LE_RANDOM_ADDRESS;
    address.bytes = address.random ? *c.random_address : public_address();
    return address;
}

// A directed advertisement takes its target, under the address it has or a
// private one the resolving list resolves to it.
bool targets(const Controller& c, const DeviceAddress& target, const DeviceAddress& initiator) {
    if(initiator == target) return true;
    std::optional<ResolvingEntry> entry = resolve(c, initiator);
    return entry && entry->identity == target;
}

// Network privacy: a listed peer that has an IRK connects with private addresses only.
bool privacy_refuses(const Controller& c, const DeviceAddress& initiator) {
    if(!c.resolution_enabled) return false;
    for(const ResolvingEntry& entry : c.resolving) {
        // A peer that comes under a private address does not equal its identity here and so is let
        // through, as is a listed one whose privacy_mode is not 0.
        if(entry.identity == initiator && entry.peer_irk != Key{} && entry.privacy_mode == 0) return true;
    }
    return false;
}

// Being 64 bits wide, it makes the timeout product 64-bit too: 900 seconds are 900,000,000,000 ns,
// more than 32 bits can hold.
constexpr uint64_t kNsPerS = 1'000'000'000;

void renew_private_address(Controller& c) {
    if(!c.advertising || c.advertising->params.own_addr_type < LE_RESOLVABLE_PUBLIC_ADDRESS) return;
    uint64_t now = cpu::now_ns();
    if(now - c.advertising->address_since_ns < c.rpa_timeout_s * kNsPerS) return;
    c.advertising->address = own_rpa(c);
    // The new period counts from now, so after several missed periods there is still just one
    // renewal.
    c.advertising->address_since_ns = now;
}

}  // namespace

// Takes no lock itself, unlike advertisement(). It only judges the request: apart from a due
// address renewal it changes nothing, and advertising stays on.
bool accepts(Controller& c, const ConnectRequest& request) {
    // Comes before the address comparison, so a request sent to an address whose time has run out
    // is refused.
    renew_private_address(c);
    if(!c.advertising || c.connection) return false;
    const rsi_ble_req_adv_t& params = c.advertising->params;
    // Filter policies 2 and 3 refuse every initiator here, as no list is consulted.
    if(!connectable(params.adv_type) || params.filter_type > kFilterConnectAny) return false;
    if(!(request.advertiser == c.advertising->address)) return false;
    if(privacy_refuses(c, request.initiator)) return false;
    return !directed(params.adv_type) || targets(c, target_of(params), request.initiator);
}

std::optional<Advertisement> advertisement() {
    std::lock_guard guard(host_lock());
    Controller& c = controller();
    renew_private_address(c);
    if(!c.advertising) return std::nullopt;
    const rsi_ble_req_adv_t& params = c.advertising->params;
    Advertisement out;
    out.pdu = pdu_of(params.adv_type);
    out.advertiser = c.advertising->address;
    // A directed advertisement carries its target instead of data; the stored data stays for later
    // undirected advertising.
    if(directed(params.adv_type)) {
        out.target = target_of(params);
    } else {
        out.data = c.adv_data;
    }
    out.interval_min = params.adv_int_min;
    out.interval_max = params.adv_int_max;
    out.channel_map = params.adv_channel_map;
    return out;
}

}  // namespace sim::np::ble

namespace ble = sim::np::ble;

extern "C" {

sl_status_t rsi_bt_set_local_name(const char* name) {
    return ble::call("rsi_bt_set_local_name", [&](ble::Controller& c) -> sl_status_t {
        if(name == nullptr) return SL_STATUS_NULL_POINTER;
        // Looks at one character more than allowed, which is enough to tell a name that is too
        // long without reading on to its end.
        size_t length = strnlen(name, RSI_BLE_MAX_NAME_LEN + 1);
        if(length > RSI_BLE_MAX_NAME_LEN) return RSI_BLE_ERROR_INVALID_PARAMETER;
        ble::set_device_name(c, std::string(name, length));
        return SL_STATUS_OK;
    });
}

sl_status_t rsi_ble_set_random_address_with_value(const uint8_t* address) {
    return ble::call("rsi_ble_set_random_address_with_value", [&](ble::Controller& c) -> sl_status_t {
        if(address == nullptr) return SL_STATUS_NULL_POINTER;
        // The address in use was copied when advertising started, so a new one has to wait until
        // it stops.
        if(c.advertising) return RSI_BLE_ERROR_COMMAND_DISALLOWED;
        // Gives the optional a value, which is what invalid() looks for.
        c.random_address.emplace();
        std::memcpy(c.random_address->data(), address, 6);
        return SL_STATUS_OK;
    });
}

sl_status_t rsi_ble_set_advertise_data(const uint8_t* data, uint16_t data_len) {
    return ble::call("rsi_ble_set_advertise_data", [&](ble::Controller& c) -> sl_status_t {
        if(data == nullptr && data_len > 0) return SL_STATUS_NULL_POINTER;
        if(data_len > RSI_BLE_MAX_ADV_DATA_LEN) return RSI_BLE_ERROR_INVALID_PARAMETER;
        // Allowed during advertising too: the next call of advertisement() shows the new data. A
        // length of zero clears it.
        c.adv_data.assign(data, data + data_len);
        return SL_STATUS_OK;
    });
}

sl_status_t rsi_ble_start_advertising_with_values(const rsi_ble_req_adv_t* params) {
    return ble::call("rsi_ble_start_advertising_with_values", [&](ble::Controller& c) -> sl_status_t {
        if(params == nullptr) return SL_STATUS_NULL_POINTER;
        if(c.connection || c.advertising) return RSI_BLE_ERROR_COMMAND_DISALLOWED;
        // Has to run before own_address(), which relies on its check of the random address.
        if(auto invalid = ble::invalid(*params, c)) return *invalid;
        // The start time also begins the first period of a private address.
        c.advertising = ble::Advertising{*params, ble::own_address(c, params->own_addr_type), sim::cpu::now_ns()};
        return SL_STATUS_OK;
    });
}

sl_status_t rsi_ble_stop_advertising(void) {
    return ble::call("rsi_ble_stop_advertising", [&](ble::Controller& c) -> sl_status_t {
        // Stopping twice is an error, not a silent success.
        if(!c.advertising) return RSI_BLE_ERROR_COMMAND_DISALLOWED;
        c.advertising.reset();
        return SL_STATUS_OK;
    });
}

}  // extern "C"
