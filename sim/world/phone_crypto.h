// The Bluetooth Core's security functions as a central uses them: e(), the
// legacy pairing confirm value c1 and short-term key s1, the private address
// hash ah, and the link layer's session key. Every value is held least
// significant byte first, as the air carries it; e() turns the bytes round
// for AES, whose notation puts the most significant byte first.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "ble_air.h"

namespace sim::world::phone {

using Block = std::array<uint8_t, 16>;
using Bytes7 = std::array<uint8_t, 7>;  // a Pairing Request or Response, code first

// AES-128 of `plaintext` under `key`.
Block e(const Block& key, const Block& plaintext);

// The confirm value of legacy pairing: `preq` and `pres` the pairing request
// and response as sent, `ia`/`ra` the initiator's and responder's addresses
// of the connection.
Block c1(const Block& k, const Block& r, const Bytes7& preq, const Bytes7& pres, const np::ble::DeviceAddress& ia,
         const np::ble::DeviceAddress& ra);
// The short-term key of legacy pairing: s1(TK, Srand, Mrand).
Block s1(const Block& k, const Block& r1, const Block& r2);
// The 24-bit hash of a resolvable private address.
std::array<uint8_t, 3> ah(const Block& irk, std::span<const uint8_t, 3> prand);
// A fresh resolvable private address made with `irk`.
np::ble::DeviceAddress private_address(const Block& irk);
// True when `address` is a resolvable private address made with `irk`.
bool resolves(const Block& irk, const np::ble::DeviceAddress& address);

// The session key SK = e(LTK, SKDm || SKDs), SKDm the least significant half.
Block session_key(const Block& ltk, std::span<const uint8_t, 8> skd_central,
                  std::span<const uint8_t, 8> skd_peripheral);
// What each side's LL_START_ENC_RSP carries after its opcode, to show it holds `sk`.
std::array<uint8_t, 4> start_enc_check(const Block& sk);

// Fresh random bytes.
void random_bytes(std::span<uint8_t> out);

}  // namespace sim::world::phone
