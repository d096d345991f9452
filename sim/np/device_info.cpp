// What the network processor tells about itself: firmware version and addresses.
#include <cstring>

#include "np.h"
#include "rsi_bt.h"

namespace sim::np {

Identity& identity() {
    // Locally administered addresses; the firmware version of the simulated processor.
    static auto* chip = new Identity{
        {{0x02, 0x54, 0x53, 0x00, 0x00, 0x01}},
        {0x02, 0x00, 0x00, 0x53, 0x54, 0x02},
        {.chip_id = 0x1,
         .rom_id = 0xB,
         .major = 2,
         .minor = 12,
         .security_version = 5,
         .patch_num = 3,
         .customer_id = 0,
         .build_num = 7},
    };
    return *chip;
}

}  // namespace sim::np

namespace {

// A query the network processor answers once it runs.
std::optional<sl_status_t> refuse(const char* call) {
    if(auto failure = sim::np::take_failure(call)) return failure;
    if(!sim::np::processor().running) return SL_STATUS_NOT_INITIALIZED;
    return std::nullopt;
}

bool is_client(sl_wifi_interface_t interface) {
    return (interface & SL_WIFI_CLIENT_INTERFACE) != 0;
}

}  // namespace

extern "C" {

sl_status_t sl_wifi_get_firmware_version(sl_wifi_firmware_version_t* version) {
    if(auto refused = refuse("sl_wifi_get_firmware_version")) return *refused;
    if(version == nullptr) return SL_STATUS_NULL_POINTER;
    *version = sim::np::identity().firmware;
    return SL_STATUS_OK;
}

sl_status_t sl_wifi_get_mac_address(sl_wifi_interface_t interface, sl_mac_address_t* mac) {
    if(auto refused = refuse("sl_wifi_get_mac_address")) return *refused;
    if(mac == nullptr) return SL_STATUS_NULL_POINTER;
    if(!is_client(interface)) return SL_STATUS_NOT_SUPPORTED;
    *mac = sim::np::processor().configured_mac.value_or(sim::np::identity().wifi_mac);
    return SL_STATUS_OK;
}

sl_status_t rsi_bt_get_local_device_address(uint8_t* address) {
    if(auto refused = refuse("rsi_bt_get_local_device_address")) return *refused;
    if(address == nullptr) return SL_STATUS_NULL_POINTER;
    std::memcpy(address, sim::np::identity().ble_address.data(), RSI_DEV_ADDR_LEN);
    return SL_STATUS_OK;
}

}  // extern "C"
