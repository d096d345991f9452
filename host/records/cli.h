// The remote command line's messages on channel Cli (4): each frame carries
// one status byte (message type in bits 7-6, payload length in bits 5-0) and,
// for Data, that many terminal bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tessarin::host::cli {

inline constexpr uint8_t kChannel = 4;
inline constexpr size_t kMaxPayload = 63;

enum class MessageType : uint8_t { Spawn = 0, Disconnect = 1, Data = 2 };

struct Message {
    MessageType type;
    std::vector<uint8_t> payload;  // Data only
};

std::vector<uint8_t> encode_spawn();
std::vector<uint8_t> encode_disconnect();
// One Data message; `bytes` holds 0 to kMaxPayload bytes.
std::vector<uint8_t> encode_data(std::span<const uint8_t> bytes);
// Terminal bytes cut into Data messages of at most kMaxPayload bytes each.
std::vector<std::vector<uint8_t>> encode_data_messages(std::span<const uint8_t> bytes);
// Nothing for a message that breaks the format; `why` then says how.
std::optional<Message> decode(std::span<const uint8_t> message, std::string* why = nullptr);

}  // namespace tessarin::host::cli
