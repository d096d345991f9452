// What the network processor tells about itself: firmware version and addresses.
#include <cstring>
#include <random>

#include "np.h"
#include "nwp.h"
#include "rsi_bt.h"
#include "state_folder.h"

namespace sim::np {

namespace {

constexpr const char* kIdentityFile = "np_addresses";
constexpr size_t kAddressBytes = 6;

// Unicast and locally administered: no vendor's block is taken.
void make_local(uint8_t& first) {
    first = static_cast<uint8_t>((first & 0xFC) | 0x02);
}

bool is_local_unicast(uint8_t first) {
    return (first & 0x03) == 0x02;
}

// The Wi-Fi address, then the BLE address as the radio keeps it (least significant byte first).
std::vector<uint8_t> random_addresses() {
    std::random_device entropy;
    std::vector<uint8_t> bytes(2 * kAddressBytes);
    for(uint8_t& byte : bytes) byte = static_cast<uint8_t>(entropy());
    make_local(bytes[0]);
    make_local(bytes[2 * kAddressBytes - 1]);
    return bytes;
}

std::optional<std::vector<uint8_t>> kept_addresses() {
    auto bytes = board::read_state_file(kIdentityFile);
    if(!bytes || bytes->size() != 2 * kAddressBytes) return std::nullopt;
    if(!is_local_unicast((*bytes)[0]) || !is_local_unicast((*bytes)[2 * kAddressBytes - 1])) return std::nullopt;
    return bytes;
}

// Locally administered addresses; the firmware version of the simulated processor.
Identity fixed_identity() {
    return Identity{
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
}

}  // namespace

// Made once per state folder, and kept there.
Identity load_identity() {
    Identity chip = fixed_identity();
    if(!board::state_file(kIdentityFile)) return chip;
    std::optional<std::vector<uint8_t>> addresses = kept_addresses();
    if(!addresses) {
        addresses = random_addresses();
        board::write_state_file(kIdentityFile, *addresses);
    }
    std::memcpy(chip.wifi_mac.octet, addresses->data(), kAddressBytes);
    std::memcpy(chip.ble_address.data(), addresses->data() + kAddressBytes, kAddressBytes);
    return chip;
}

Identity& identity() {
    static auto* chip = new Identity(load_identity());
    return *chip;
}

}  // namespace sim::np

namespace {

// A query the network processor answers once it runs.
template<typename Answer>
sl_status_t query(const char* call, void* out, Answer answer) {
    sim::np::Command command(call);
    if(auto refused = command.refused()) return *refused;
    if(out == nullptr) return SL_STATUS_NULL_POINTER;
    sim::np::Command::take(sim::np::kQueryMs);
    return answer();
}

bool is_client(sl_wifi_interface_t interface) {
    return (interface & SL_WIFI_CLIENT_INTERFACE) != 0;
}

}  // namespace

extern "C" {

sl_status_t sl_wifi_get_firmware_version(sl_wifi_firmware_version_t* version) {
    return query("sl_wifi_get_firmware_version", version, [&] {
        *version = sim::np::identity().firmware;
        return SL_STATUS_OK;
    });
}

sl_status_t sl_wifi_get_mac_address(sl_wifi_interface_t interface, sl_mac_address_t* mac) {
    return query("sl_wifi_get_mac_address", mac, [&] {
        if(!is_client(interface)) return SL_STATUS_NOT_SUPPORTED;
        *mac = sim::np::processor().configured_mac.value_or(sim::np::identity().wifi_mac);
        return SL_STATUS_OK;
    });
}

sl_status_t rsi_bt_get_local_device_address(uint8_t* address) {
    return query("rsi_bt_get_local_device_address", address, [&] {
        std::memcpy(address, sim::np::identity().ble_address.data(), RSI_DEV_ADDR_LEN);
        return SL_STATUS_OK;
    });
}

}  // extern "C"
