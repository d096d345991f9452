// The frame's check value and validity.
#include <array>

#include "applications/services/intercom/intercom_i.h"

namespace {

constexpr size_t kHeaderSize = 3;  // channel_id and data_size, as on the wire

// Each byte folds T = byte ^ (check >> 8) into the check as T ^ (T << 1) ^ (T << 2);
// that term depends on T alone, so it is looked up: every received and every
// sent frame runs this over up to 1022 bytes.
constexpr std::array<uint16_t, 256> kFold = [] {
    std::array<uint16_t, 256> fold{};
    for(unsigned t = 0; t < fold.size(); t++) fold[t] = static_cast<uint16_t>(t ^ (t << 1) ^ (t << 2));
    return fold;
}();

}  // namespace

uint16_t intercom_check_value(std::span<const uint8_t> bytes) {
    uint16_t check = 0;
    for(uint8_t byte : bytes) check = static_cast<uint16_t>((check << 8) ^ kFold[byte ^ (check >> 8)]);
    return check;
}

extern "C" {

uint16_t intercom_frame_get_checksum(const IntercomFrame* frame) {
    // A size the frame cannot hold must not make the sum run past it.
    const size_t size = frame->data_size < INTERCOM_FRAME_DATA_SIZE ? frame->data_size : INTERCOM_FRAME_DATA_SIZE;
    return intercom_check_value({reinterpret_cast<const uint8_t*>(frame), kHeaderSize + size});
}

bool intercom_frame_is_valid(const IntercomFrame* frame) {
    return frame->data_size <= INTERCOM_FRAME_DATA_SIZE && frame->check == intercom_frame_get_checksum(frame);
}

}  // extern "C"
