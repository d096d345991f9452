// How the phones' verbs write and read what the air carries: addresses
// (most significant byte first, then "random" or "public"), bytes as hex,
// ATT UUIDs, and the AD structures of an advertisement as a phone shows them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ble_air.h"

namespace sim::world::phone {

std::string address_text(const np::ble::DeviceAddress& address);
// "AA:BB:CC:DD:EE:FF", most significant byte first; its type is the caller's.
std::optional<np::ble::DeviceAddress> parse_address(const std::string& text, bool random);
// A random static address made from `name`, the same for the same name.
np::ble::DeviceAddress static_address(const std::string& name);

// A 16-bit field as PDUs carry it, least significant byte first.
uint16_t le16(const uint8_t* bytes);
void put_le16(std::vector<uint8_t>& pdu, uint16_t value);

std::string hex(std::span<const uint8_t> bytes);
// "0xNN", as reasons and error codes are shown.
std::string byte_hex(uint8_t value);
std::optional<std::vector<uint8_t>> parse_hex(const std::string& text);
// A number as the verbs take it: decimal, or hex after 0x.
std::optional<uint64_t> parse_number(const std::string& text);

// An ATT UUID as it comes in a PDU (2 or 16 bytes, least significant first):
// 4 hex digits, or the 8-4-4-4-12 form.
std::string uuid_text(std::span<const uint8_t> uuid);

// " ; flags HH ; appearance HHHH ; name TEXT ..." for the AD structures of
// `data` a phone understands, in their order; " ; malformed" where a length
// runs past the end.
std::string ad_structures(std::span<const uint8_t> data);

}  // namespace sim::world::phone
