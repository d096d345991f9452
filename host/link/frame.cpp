/*
 * Converts between messages, fixed 1024-byte frames and readable text. On the way out,
 * split_message() cuts a message into payloads and encode_frame() wraps each in a header and check
 * value. On the way in, decode_frame() tests a frame and Joiner gathers the payloads per channel
 * until a short one ends the message. Apart from Joiner, which keeps its partial messages between
 * calls, the functions hold no state.
 */
#include "frame.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace tessarin::host {

namespace {

constexpr const char* kChannelNames[kChannelCount] = {
    "Input", "Wifi", "WifiData", "StatusLights", "Cli", "Ble", "CryptoBackup", "TlsCrypto", "Matter", "Debug", "Meta",
};

bool same_text(const std::string& a, const char* b) {
    std::string lower_b(b);
    if(a.size() != lower_b.size()) return false;
    // The casts matter: tolower() is undefined for a negative char, which bytes above 0x7F can be.
    return std::equal(a.begin(), a.end(), lower_b.begin(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

int hex_digit(char c) {
    if(c >= '0' && c <= '9') return c - '0';
    if(c >= 'a' && c <= 'f') return c - 'a' + 10;
    if(c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string channel_name(uint8_t channel) {
    return channel < kChannelCount ? kChannelNames[channel] : "";
}

std::optional<uint8_t> parse_channel(const std::string& text) {
    // Must come first: all_of() is true for an empty string, and stoi() would then throw.
    if(text.empty()) return std::nullopt;
    if(std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
        // Three digits keep stoi() within range. Leading zeros pass, so "007" is channel 7, while
        // "11" fails the next test.
        if(text.size() > 3) return std::nullopt;
        int value = std::stoi(text);
        if(value >= kChannelCount) return std::nullopt;
        return static_cast<uint8_t>(value);
    }
    for(uint8_t id = 0; id < kChannelCount; id++) {
        if(same_text(text, kChannelNames[id])) return id;
    }
    return std::nullopt;
}

// A bytewise CRC-16 with polynomial 0x0007, starting from 0, high bit first. The bytes 01 00 give
// t = 1 and c = 1 ^ 2 ^ 4 = 0x0007, then t = 0 and c = 0x0700. No table is needed because t times
// the polynomial fits in 10 bits.
uint16_t check_value(std::span<const uint8_t> bytes) {
    uint16_t c = 0;
    for(uint8_t b : bytes) {
        unsigned t = (b ^ (c >> 8)) & 0xFFu;
        c = static_cast<uint16_t>((c << 8) ^ t ^ (t << 1) ^ (t << 2));
    }
    return c;
}

RawFrame encode_frame(uint8_t channel, std::span<const uint8_t> payload) {
    RawFrame raw{};
    // A longer payload is cut off here without notice, so callers split messages first.
    size_t size = std::min(payload.size(), kMaxPayload);
    raw[0] = channel;
    // Low byte first: a size of 300 (0x012C) is stored as 2C 01.
    raw[1] = static_cast<uint8_t>(size & 0xFF);
    raw[2] = static_cast<uint8_t>(size >> 8);
    std::copy_n(payload.begin(), size, raw.begin() + kHeaderSize);
    // Covers the header and payload but not the zero padding. The value sits at a fixed offset,
    // 1022, which is just where a full payload of 1019 bytes ends.
    uint16_t check = check_value(std::span(raw.data(), kHeaderSize + size));
    raw[kCheckOffset] = static_cast<uint8_t>(check & 0xFF);
    raw[kCheckOffset + 1] = static_cast<uint8_t>(check >> 8);
    return raw;
}

DecodedFrame decode_frame(const RawFrame& raw) {
    DecodedFrame frame;
    frame.channel = raw[0];
    frame.size = static_cast<uint16_t>(raw[1] | (raw[2] << 8));
    frame.check = static_cast<uint16_t>(raw[kCheckOffset] | (raw[kCheckOffset + 1] << 8));
    // Tested before the check value is computed: the size field can say up to 65535, and the span
    // would then run past the 1024-byte array.
    if(frame.size > kMaxPayload) {
        frame.fault = FrameFault::Size;
    } else if(check_value(std::span(raw.data(), kHeaderSize + frame.size)) != frame.check) {
        frame.fault = FrameFault::Check;
    } else {
        frame.payload.assign(raw.begin() + kHeaderSize, raw.begin() + kHeaderSize + frame.size);
    }
    return frame;
}

// The chunks point into the message, which must outlive them. 2048 bytes give chunks of 1019, 1019
// and 10.
std::vector<std::span<const uint8_t>> split_message(std::span<const uint8_t> message) {
    std::vector<std::span<const uint8_t>> chunks;
    for(size_t offset = 0; offset < message.size(); offset += kMaxPayload) {
        chunks.push_back(message.subspan(offset, std::min(kMaxPayload, message.size() - offset)));
    }
    return chunks;
}

std::vector<uint8_t> ready_message(uint8_t channel) {
    return {kMetaTypeChannelReady, channel};
}

std::optional<std::vector<uint8_t>> Joiner::add(uint8_t channel, std::span<const uint8_t> payload) {
    if(channel >= kChannelCount) return std::nullopt;
    auto& partial = partial_[channel];
    // An empty payload is also shorter than a full one, so it ends a message.
    bool ends = payload.size() != kMaxPayload;
    // With the default limit of 65536, 64 full frames (65216 bytes) still fit and another full one
    // starts the discarding.
    if(!discarding_[channel] && partial.size() + payload.size() > max_message_) {
        discarding_[channel] = true;
        oversized_++;
        partial = {};
    }
    if(discarding_[channel]) {
        // Discarding lasts through the frame that ends the message, which may be the very frame
        // that went over the limit. The next frame then starts a new message.
        discarding_[channel] = !ends;
        return std::nullopt;
    }
    partial.insert(partial.end(), payload.begin(), payload.end());
    if(!ends) return std::nullopt;
    std::vector<uint8_t> message;
    // The swap hands over the buffer without copying and leaves the channel empty for its next
    // message.
    message.swap(partial);
    return message;
}

size_t Joiner::drop_partial() {
    size_t dropped = 0;
    for(auto& partial : partial_) {
        if(!partial.empty()) dropped++;
        partial.clear();
    }
    // The rest of an oversized message will not come from the new stream; left set, the flag would
    // swallow the first message there. Such a channel holds no bytes, so it is not counted as
    // dropped.
    discarding_ = {};
    return dropped;
}

bool Joiner::has_partial(uint8_t channel) const {
    return channel < kChannelCount && !partial_[channel].empty();
}

std::string to_hex(std::span<const uint8_t> bytes, const char* separator) {
    std::string text;
    char digits[3];
    for(size_t i = 0; i < bytes.size(); i++) {
        if(i > 0) text += separator;
        std::snprintf(digits, sizeof(digits), "%02x", bytes[i]);
        text += digits;
    }
    return text;
}

std::optional<std::vector<uint8_t>> parse_hex(const std::string& text) {
    std::vector<uint8_t> bytes;
    // The first digit of a pair waits here; -1 means none, as 0 is a valid digit. "4b" leaves 4
    // waiting, then stores 0x4b.
    int high = -1;
    for(char c : text) {
        if(c == ' ' || c == ':' || c == ',' || c == '\t' || c == '\r') {
            if(high >= 0) return std::nullopt;  // a lone digit between separators
            continue;
        }
        int digit = hex_digit(c);
        if(digit < 0) return std::nullopt;
        if(high < 0) {
            high = digit;
        } else {
            bytes.push_back(static_cast<uint8_t>(high << 4 | digit));
            high = -1;
        }
    }
    if(high >= 0) return std::nullopt;
    return bytes;
}

}  // namespace tessarin::host
