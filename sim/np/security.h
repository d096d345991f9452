// The security side of the simulated network processor: its common flash,
// its wrapping key and its random generator, as tests and the rest of
// sim/np see them. The accelerator's maths is OpenSSL's (libssl-dev).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sl_si91x_crypto.h"

namespace sim::np {

// The common flash as it stands, read from the state folder when that has
// changed; all 0xFF where nothing was ever written.
std::vector<uint8_t> common_flash();

// The next `calls` reads of the random generator answer that it is still
// gathering entropy.
void trng_busy_for(unsigned calls);
// A reset: the generator must be checked and keyed again.
void reset_security();


// Wrapping under the chip's own key (made once per state folder).
std::optional<std::vector<uint8_t>> wrap(std::span<const uint8_t> key, sl_si91x_wrap_iv_mode_t iv_mode,
                                         const uint8_t* iv, bool padding);
std::optional<std::vector<uint8_t>> unwrap(std::span<const uint8_t> wrapped, sl_si91x_wrap_iv_mode_t iv_mode,
                                           const uint8_t* iv, bool padding);
// The plain bytes of a key the accelerator was handed, `plain_size` of them:
// a transparent key as it is, a wrapped one unwrapped first.
std::optional<std::vector<uint8_t>> key_bytes(const sl_si91x_crypto_key_t& key, uint32_t wrapped_size,
                                              bool padding);

}  // namespace sim::np
