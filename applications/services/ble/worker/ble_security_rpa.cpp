// Address resolution from the bond: the local IRK, the bonded peer on the
// controller's resolving list, and its privacy mode.
#include "applications/services/ble/worker/ble_security.h"
#include "applications/services/ble/worker/ble_security_i.h"
#include "nimo/core/check.h"
#include "nimo/core/log.h"

namespace {

// Sets up the controller so that it can resolve the bonded phone's private address, and undoes
// this when the bond is dropped. Setup gives it the local IRK, adds the peer to the resolving
// list, turns resolution on and sets the privacy mode; the first failure ends it with false,
// leaving earlier steps in place. Teardown goes the other way, resolution first and the list after
// it.
constexpr uint16_t kResolutionTimeout = 900;
constexpr uint8_t kResolvingListAdd = 1;
constexpr uint8_t kResolvingListClear = 3;
constexpr uint8_t kNetworkPrivacy = 0;

}  // namespace

extern "C" {

bool ble_security_rpa_init(BleSecurityData* sec) {
    nimo_check(sec);
    // A record that was never filled or has been deleted is all zero and stops here, before the
    // controller is touched.
    if(!ble_security_key_present(sec->irk.local_irk, sizeof(sec->irk.local_irk))) {
        NIMO_LOG_W(kBleSecurityTag, "IRK not present");
        return false;
    }
    sl_status_t status = rsi_ble_set_local_irk_value(sec->irk.local_irk);
    if(status != SL_STATUS_OK) {
        NIMO_LOG_W(kBleSecurityTag, "Failed to set IRK: %08lX", static_cast<unsigned long>(status));
        return false;
    }
    bool enabled = ble_security_rpa_enable(sec);
    if(enabled) {
        NIMO_LOG_I(kBleSecurityTag, "RPA init done");
    } else {
        NIMO_LOG_W(kBleSecurityTag, "RPA init failed");
    }
    return enabled;
}

bool ble_security_rpa_enable(BleSecurityData* sec) {
    nimo_check(sec);
    uint8_t size = 0;
    // The size is for the log, but a failure to read it still ends the setup.
    sl_status_t status = rsi_ble_get_resolving_list_size(&size);
    if(status != SL_STATUS_OK) {
        NIMO_LOG_W(kBleSecurityTag, "Failed to get resolving list size: 0x%08lx", static_cast<unsigned long>(status));
        return false;
    }
    NIMO_LOG_I(kBleSecurityTag, "Resolving list size: %d", size);
    const rsi_bt_event_le_security_keys_t& keys = sec->irk;
    // The peer is entered under its identity address, which stays the same while its private
    // address changes.
    status = rsi_ble_resolvlist(kResolvingListAdd, keys.Identity_addr_type, keys.Identity_addr, keys.remote_irk,
                                keys.local_irk);
    if(status != SL_STATUS_OK) {
        NIMO_LOG_W(kBleSecurityTag, "rsi_ble_resolvlist status: 0x%08lx", static_cast<unsigned long>(status));
        return false;
    }
    status = rsi_ble_set_addr_resolution_enable(1, kResolutionTimeout);
    if(status != SL_STATUS_OK) {
        NIMO_LOG_W(kBleSecurityTag, "line %d -> status: 0x%lx", 247, static_cast<unsigned long>(status));
        return false;
    }
    // Follows the add because the mode applies to a peer already on the list. In network privacy
    // mode the controller accepts the peer by its private address, not its identity address.
    status = rsi_ble_set_privacy_mode(keys.Identity_addr_type, keys.Identity_addr, kNetworkPrivacy);
    if(status != SL_STATUS_OK) {
        NIMO_LOG_W(kBleSecurityTag, "line %d -> status: 0x%lx", 255, static_cast<unsigned long>(status));
        return false;
    }
    return true;
}

bool ble_security_rpa_disable(void) {
    // Must come before the clearing: a controller may refuse changes to the list while resolution
    // is in use. If this fails, the list is left alone.
    sl_status_t status = rsi_ble_set_addr_resolution_enable(0, kResolutionTimeout);
    if(status != SL_STATUS_OK) {
        NIMO_LOG_W(kBleSecurityTag, "line %d -> status: 0x%lx", 270, static_cast<unsigned long>(status));
        return false;
    }
    const uint8_t zero_address[RSI_DEV_ADDR_LEN] = {};
    const uint8_t zero_key[16] = {};
    // Clearing empties the whole list and names no peer, so the address and keys just fill the
    // parameters.
    status = rsi_ble_resolvlist(kResolvingListClear, 0, zero_address, zero_key, zero_key);
    if(status != SL_STATUS_OK) {
        NIMO_LOG_W(kBleSecurityTag, "Unable to clear resolvlist %08lX", static_cast<unsigned long>(status));
        return false;
    }
    NIMO_LOG_I(kBleSecurityTag, "RPA disabled");
    return true;
}

}  // extern "C"
