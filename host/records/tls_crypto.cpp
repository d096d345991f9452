/*
 * Builds sign requests and reads their answers. Both directions share one layout: type in bytes 0
 * to 3, slot in byte 4, size in bytes 5 to 8, data from byte 9. When decode_response gives null,
 * is_error tells the device's error answer from a malformed message.
 */
#include "tls_crypto.h"

#include <algorithm>

#include "little_endian.h"

namespace tessarin::host::tls_crypto {

namespace {

constexpr uint32_t kSignRequest = 0;
constexpr uint32_t kSignResponse = 1;
constexpr uint32_t kError = 0xFFFFFFFF;

}  // namespace

std::vector<uint8_t> sign_request(uint8_t slot, std::span<const uint8_t> data) {
    std::vector<uint8_t> message(kMessageSize, 0);
    // Longer data are cut to 256 bytes, and the signature would then cover only those.
    size_t size = std::min(data.size(), kMaxData);
    put_u32(message, 0, kSignRequest);
    message[4] = slot;
    put_u32(message, 5, static_cast<uint32_t>(size));
    std::copy_n(data.begin(), size, message.begin() + 9);
    return message;
}

std::optional<Signature> decode_response(std::span<const uint8_t> message) {
    if(message.size() != kMessageSize || get_u32(message, 0) != kSignResponse) return std::nullopt;
    uint32_t size = get_u32(message, 5);
    // Keeps the copy below within the message, as 9 + 256 = 265.
    if(size > kMaxData) return std::nullopt;
    return Signature{message[4], std::vector<uint8_t>(message.begin() + 9, message.begin() + 9 + size)};
}

bool is_error(std::span<const uint8_t> message) {
    return message.size() == 4 && get_u32(message, 0) == kError;
}

}  // namespace tessarin::host::tls_crypto
