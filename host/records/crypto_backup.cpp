/*
 * Packs and unpacks the fixed-size key store event: command, address and data size as
 * little-endian words, then room for one packet.
 */
#include "crypto_backup.h"

#include <algorithm>

#include "little_endian.h"

namespace tessarin::host::crypto_backup {

std::vector<uint8_t> encode(const Event& event) {
    std::vector<uint8_t> message(kEventSize, 0);
    // Data beyond one packet are cut off, so larger blocks have to be split beforehand.
    size_t size = std::min(event.data.size(), kPacket);
    put_u32(message, 0, static_cast<uint32_t>(event.cmd));
    put_u32(message, 4, event.address);
    put_u32(message, 8, static_cast<uint32_t>(size));
    std::copy_n(event.data.begin(), size, message.begin() + 12);
    return message;
}

std::optional<Event> decode(std::span<const uint8_t> message) {
    if(message.size() != kEventSize) return std::nullopt;
    uint32_t size = get_u32(message, 8);
    // Keeps the copy below inside the message: 12 + 512 is exactly kEventSize.
    if(size > kPacket) return std::nullopt;
    return Event{static_cast<Cmd>(get_u32(message, 0)), get_u32(message, 4),
                 std::vector<uint8_t>(message.begin() + 12, message.begin() + 12 + size)};
}

}  // namespace tessarin::host::crypto_backup
