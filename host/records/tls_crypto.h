// The TLS crypto channel (TlsCrypto, 7): data signed with a stored key. The
// 265-byte sign message, both ways, and the 4-byte error answer.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tessarin::host::tls_crypto {

inline constexpr uint8_t kChannel = 7;
inline constexpr size_t kMessageSize = 265;
inline constexpr size_t kMaxData = 256;

// A request to sign `data` (at most 256 bytes) with the key of `slot`.
std::vector<uint8_t> sign_request(uint8_t slot, std::span<const uint8_t> data);

struct Signature {
    uint8_t slot;
    std::vector<uint8_t> der;  // the DER-encoded ECDSA signature
};

// A response; none for the error answer or anything else.
std::optional<Signature> decode_response(std::span<const uint8_t> message);
bool is_error(std::span<const uint8_t> message);

}  // namespace tessarin::host::tls_crypto
