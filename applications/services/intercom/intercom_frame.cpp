// The frame's check value and validity.
#include "applications/services/intercom/intercom_i.h"

namespace {

constexpr size_t kHeaderSize = 3;  // channel_id and data_size, as on the wire

}  // namespace

uint16_t intercom_check_value(std::span<const uint8_t> bytes) {
    uint16_t check = 0;
    for(uint8_t byte : bytes) {
        const uint16_t t = static_cast<uint16_t>(byte ^ (check >> 8));
        check = static_cast<uint16_t>((check << 8) ^ t ^ (t << 1) ^ (t << 2));
    }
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
