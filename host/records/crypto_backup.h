// The crypto backup channel (CryptoBackup, 6): the 524-byte event both ways,
// carrying the key store's raw bytes in packets of 512.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tessarin::host::crypto_backup {

inline constexpr uint8_t kChannel = 6;
inline constexpr size_t kEventSize = 524;
inline constexpr size_t kPacket = 512;
inline constexpr size_t kStoreSize = 0x5000;

enum class Cmd : uint32_t {
    Read = 0,
    Write = 1,
    NwpInit = 2,
    NwpDeinit = 3,
    UserDataWipe = 4,
    Ask = 5,
    Nack = 6,
    Error = 0xFFFFFFFF,
};

struct Event {
    Cmd cmd = Cmd::Error;
    uint32_t address = 0;
    std::vector<uint8_t> data;  // at most 512 bytes
};

std::vector<uint8_t> encode(const Event& event);
// None for a message of the wrong size or a data size beyond the packet.
std::optional<Event> decode(std::span<const uint8_t> message);

}  // namespace tessarin::host::crypto_backup
