/*
 * Packs and unpacks the remote command line's messages, each led by a status byte that holds both
 * type and length. Terminal output of any size goes through encode_data_messages, which cuts it up
 * for encode_data; decode accepts a message only if its length agrees with that byte.
 */
#include "cli.h"

#include <algorithm>
#include <stdexcept>

namespace tessarin::host::cli {

namespace {

constexpr uint8_t kLengthMask = 0x3F;
constexpr unsigned kTypeShift = 6;

// Data with 5 bytes gives 2 << 6 | 5 = 0x85.
uint8_t status(MessageType type, size_t length) {
    return static_cast<uint8_t>(static_cast<unsigned>(type) << kTypeShift | (length & kLengthMask));
}

std::optional<Message> reject(std::string* why, const char* text) {
    if(why) *why = text;
    return std::nullopt;
}

}  // namespace

std::vector<uint8_t> encode_spawn() {
    return {status(MessageType::Spawn, 0)};
}

std::vector<uint8_t> encode_disconnect() {
    return {status(MessageType::Disconnect, 0)};
}

std::vector<uint8_t> encode_data(std::span<const uint8_t> bytes) {
    if(bytes.size() > kMaxPayload) throw std::invalid_argument("a Data message carries at most 63 bytes");
    std::vector<uint8_t> message(1 + bytes.size());
    message[0] = status(MessageType::Data, bytes.size());
    std::copy(bytes.begin(), bytes.end(), message.begin() + 1);
    return message;
}

// 130 bytes become messages of 63, 63 and 4; empty input gives no message at all.
std::vector<std::vector<uint8_t>> encode_data_messages(std::span<const uint8_t> bytes) {
    std::vector<std::vector<uint8_t>> messages;
    for(size_t at = 0; at < bytes.size(); at += kMaxPayload) {
        messages.push_back(encode_data(bytes.subspan(at, std::min(kMaxPayload, bytes.size() - at))));
    }
    return messages;
}

std::optional<Message> decode(std::span<const uint8_t> message, std::string* why) {
    if(message.empty()) return reject(why, "empty message");
    const unsigned type = message[0] >> kTypeShift;
    const size_t length = message[0] & kLengthMask;
    // Two bits can hold 0 to 3, so 3 is the one value refused here.
    if(type > static_cast<unsigned>(MessageType::Data)) return reject(why, "unknown message type");
    // The message is known not to be empty, so the subtraction cannot wrap.
    if(length != message.size() - 1) return reject(why, "length does not match the message");
    if(type != static_cast<unsigned>(MessageType::Data) && length != 0) return reject(why, "payload on a control message");
    return Message{static_cast<MessageType>(type), std::vector<uint8_t>(message.begin() + 1, message.end())};
}

}  // namespace tessarin::host::cli
