/*
 * Gathers three texts about the network processor: its firmware version, its BLE address and its
 * Wi-Fi address. The caller allocates the set, fills it and frees it, in that order. Each query
 * writes its own string only on success, so one failure is logged and leaves the other two
 * unaffected.
 */
#include "nimo_hal/info_nwp.h"

#include "nimo/core/log.h"
#include "nimo/core/record.h"
#include "nimo_hal/nwp_version.h"
#include "rsi_bt.h"
#include "sl_wifi.h"

namespace {

constexpr char kTag[] = "NimoHalInfo";
constexpr char kUnknown[] = "unknown";
constexpr char kMacFormat[] = "%02x:%02x:%02x:%02x:%02x:%02x";

// Takes the bytes in the order they are shown; the callers settle the byte order. Two digits per
// byte keep leading zeros, so 0x0a prints as "0a".
void print_mac(NimoString* text, uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t e, uint8_t f) {
    nimo_string_printf(text, kMacFormat, unsigned{a}, unsigned{b}, unsigned{c}, unsigned{d}, unsigned{e}, unsigned{f});
}

void fill_firmware_version(NimoString* text) {
    sl_wifi_firmware_version_t firmware{};
    sl_status_t status = sl_wifi_get_firmware_version(&firmware);
    if(status != SL_STATUS_OK) {
        NIMO_LOG_E(kTag, "Failed to get firmware version: 0x%08lX", static_cast<unsigned long>(status));
        return;
    }
    // Filled by position, in the member order of SlRpsNwpVersion. Its members are all uint8_t, so
    // the compiler would not catch two that are swapped.
    SlRpsNwpVersion version{firmware.major,    firmware.minor,  firmware.patch_num, firmware.build_num,
                            firmware.security_version, firmware.rom_id, firmware.chip_id, firmware.customer_id};
    sl_rps_format_nwp_version(text, &version);
}

// The radio keeps the address least significant byte first; it is shown the other way round.
void fill_mac_ble(NimoString* text) {
    uint8_t address[RSI_DEV_ADDR_LEN] = {};
    sl_status_t status = rsi_bt_get_local_device_address(address);
    if(status != SL_STATUS_OK) {
        NIMO_LOG_E(kTag, "Failed to get local device address: 0x%08lX", static_cast<unsigned long>(status));
        return;
    }
    // Bytes 01 02 03 04 05 06 in memory print as "06:05:04:03:02:01".
    print_mac(text, address[5], address[4], address[3], address[2], address[1], address[0]);
}

void fill_mac_wifi(NimoString* text) {
    sl_mac_address_t mac{};
    sl_status_t status = sl_wifi_get_mac_address(SL_WIFI_CLIENT_INTERFACE, &mac);
    if(status != SL_STATUS_OK) {
        NIMO_LOG_E(kTag, "Failed to get WiFi MAC address: 0x%08lX", static_cast<unsigned long>(status));
        return;
    }
    // Unlike the BLE address, this one is already in display order, so octet 0 comes first.
    const uint8_t* octet = mac.octet;
    print_mac(text, octet[0], octet[1], octet[2], octet[3], octet[4], octet[5]);
}

}  // namespace

// The placeholder is set here rather than on failure, which lets the fill functions simply return
// on an error.
NimoHalInfoNwp nimo_hal_info_nwp_alloc() {
    return NimoHalInfoNwp{nimo_string_alloc_set_str(kUnknown), nimo_string_alloc_set_str(kUnknown),
                          nimo_string_alloc_set_str(kUnknown)};
}

void nimo_hal_info_nwp_free(NimoHalInfoNwp* nwp) {
    nimo_string_free(nwp->firmware_version);
    nimo_string_free(nwp->mac_ble);
    nimo_string_free(nwp->mac_wifi);
}

void nimo_hal_info_nwp_fill(NimoHalInfoNwp* nwp) {
    // The record exists once the Wi-Fi service has brought the network processor up.
    nimo_record_open("wifi");
    // The record stays open across all three queries and is closed once after them; the fill
    // functions return normally on errors, so the close is reached.
    fill_firmware_version(nwp->firmware_version);
    fill_mac_ble(nwp->mac_ble);
    fill_mac_wifi(nwp->mac_wifi);
    nimo_record_close("wifi");
}
