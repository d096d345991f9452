// The Bluetooth Core's security functions for LE legacy pairing, link
// encryption and resolvable private addresses, as both ends of the air use
// them. Every value is a little-endian byte array, as the air carries it
// (least significant octet first); the functions turn them around for AES,
// which the Core's e() feeds most significant octet first.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "ble_air.h"

namespace sim::np::ble {

using Key = std::array<uint8_t, 16>;

// The Core's e(key, plaintext): AES-128.
Key e(const Key& key, const Key& plaintext);

// c1 of the pairing confirm values: `preq` and `pres` are the seven bytes of
// the Pairing Request and Response as sent (code first); `initiator` and
// `responder` the connection's addresses with their types.
Key c1(const Key& k, const Key& r, std::span<const uint8_t, 7> preq, std::span<const uint8_t, 7> pres,
       const DeviceAddress& initiator, const DeviceAddress& responder);
// s1, the short-term key: s1(TK, Srand, Mrand) as the Core orders them.
Key s1(const Key& k, const Key& r1, const Key& r2);
// ah, the hash of a resolvable private address (24 bits, little-endian).
std::array<uint8_t, 3> ah(const Key& irk, std::array<uint8_t, 3> prand);

// A resolvable private address from `irk` and the random part `prand`
// (its two top bits are set to 0b01 here).
DeviceAddress make_rpa(const Key& irk, std::array<uint8_t, 3> prand);
// Whether `address` is a resolvable private address that `irk` made.
bool is_rpa(const DeviceAddress& address);
bool resolves(const Key& irk, const DeviceAddress& address);

// The session key of LL_ENC_REQ/LL_ENC_RSP: e(LTK, SKDm || SKDs).
Key session_key(const Key& ltk, std::span<const uint8_t, 8> skd_central, std::span<const uint8_t, 8> skd_peripheral);
// The four bytes each side's LL_START_ENC_RSP carries after its opcode:
// the first four bytes of e(SK, sixteen zero bytes) as AES outputs them.
std::array<uint8_t, 4> start_enc_check(const Key& session);

}  // namespace sim::np::ble
