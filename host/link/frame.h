// The link's frame: its layout, check value, and how messages are cut into
// frames and put back together.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tessarin::host {

inline constexpr size_t kFrameSize = 1024;
inline constexpr size_t kMaxPayload = 1019;
inline constexpr size_t kHeaderSize = 3;
inline constexpr size_t kCheckOffset = kFrameSize - 2;

inline constexpr uint8_t kPhase1Leader = 0x55;
inline constexpr uint8_t kPhase2Leader = 0xAA;

inline constexpr uint8_t kChannelCount = 11;
inline constexpr uint8_t kMetaChannel = 10;
// The meta channel belongs to the link; ready messages name channels below it.
inline constexpr uint8_t kDataChannelCount = 10;

inline constexpr uint8_t kMetaTypeChannelReady = 0;
inline constexpr uint8_t kMetaTypeEnd = 1;

using RawFrame = std::array<uint8_t, kFrameSize>;

// Empty for an id the link does not know (11 and above).
std::string channel_name(uint8_t channel);
// Accepts a number or a name (any case); nothing for neither.
std::optional<uint8_t> parse_channel(const std::string& text);

uint16_t check_value(std::span<const uint8_t> bytes);

struct Frame {
    uint8_t channel = 0;
    std::vector<uint8_t> payload;
};

enum class FrameFault {
    None,
    Size,   // data_size of 1020 or more: the check value is not even looked at
    Check,  // the check value does not match
};

struct DecodedFrame {
    uint8_t channel = 0;
    uint16_t size = 0;   // as on the wire, even when it is out of range
    uint16_t check = 0;  // as on the wire
    FrameFault fault = FrameFault::None;
    std::vector<uint8_t> payload;  // only for a frame without fault
};

// Bytes past the payload are left zero, so equal payloads give equal frames.
RawFrame encode_frame(uint8_t channel, std::span<const uint8_t> payload);
DecodedFrame decode_frame(const RawFrame& raw);

// Chunks of at most kMaxPayload bytes, in order; an empty message gives no chunk.
std::vector<std::span<const uint8_t>> split_message(std::span<const uint8_t> message);

std::vector<uint8_t> ready_message(uint8_t channel);

// Puts messages back together: a full frame (kMaxPayload bytes) says the
// message goes on in the channel's next frame, a shorter one ends it. The
// sender cuts the same way and sends no terminator, so a message whose
// length is a whole number of full frames runs on into the next one; record
// formats avoid such lengths, or the channel is read frame by frame.
// A message that grows beyond `max_message` bytes (a device sending full
// frames without end) is dropped whole, up to the frame that ends it.
class Joiner {
public:
    static constexpr size_t kDefaultMaxMessage = 64 * 1024;

    explicit Joiner(size_t max_message = kDefaultMaxMessage) : max_message_(max_message) {}
    // The complete message, once this frame ends one.
    std::optional<std::vector<uint8_t>> add(uint8_t channel, std::span<const uint8_t> payload);
    // Messages dropped for their length so far.
    uint64_t oversized() const { return oversized_; }
    // Forgets partial messages (the stream they came from is gone); returns how many.
    size_t drop_partial();
    bool has_partial(uint8_t channel) const;

private:
    size_t max_message_;
    uint64_t oversized_ = 0;
    std::array<std::vector<uint8_t>, kChannelCount> partial_{};
    std::array<bool, kChannelCount> discarding_{};
};

std::string to_hex(std::span<const uint8_t> bytes, const char* separator = " ");
// Hex digits with optional spaces, colons or commas between bytes; nothing on any other text.
std::optional<std::vector<uint8_t>> parse_hex(const std::string& text);

}  // namespace tessarin::host
