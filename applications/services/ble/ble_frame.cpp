// The BLE channel's frame rules, for the system and the service frames alike.
#include "applications/services/ble/ble_frame.h"

#include <string.h>

#include "applications/services/ble/ble_i.h"
#include "nimo/core/check.h"
#include "nimo/core/log.h"

namespace {

bool drop(const char* why, size_t size) {
    NIMO_LOG_W(kBleTag, "Frame of %lu bytes dropped: %s", static_cast<unsigned long>(size), why);
    return false;
}

}  // namespace

extern "C" {

// The order matters: the two size checks make the header copy and the subtraction below valid,
// since a size under 12 would wrap around.
bool ble_frame_is_valid(const uint8_t* data, size_t size, uint16_t service_count) {
    nimo_check(data != nullptr);
    if(size < BLE_FRAME_HEADER_SIZE) return drop("no whole header", size);
    if(size > BLE_FRAME_MAX_SIZE) return drop("too long", size);
    BleIntercomFrameGeneric header;
    // Copies the header alone; the data part of `header` stays unset and must not be read.
    memcpy(&header, data, BLE_FRAME_HEADER_SIZE);
    // 15 received bytes need a data_size of exactly 3.
    if(header.data_size != size - BLE_FRAME_HEADER_SIZE) return drop("data_size disagrees", size);
    if(header.source != BleIntercomFrameSourceSystem && header.source != BleIntercomFrameSourceService) {
        return drop("no source", size);
    }
    if(header.frame_type != BleIntercomFrameTypeRequest && header.frame_type != BleIntercomFrameTypeResponse) {
        return drop("no frame type", size);
    }
    // A system frame's service_index is ignored, whatever it holds.
    if(header.source == BleIntercomFrameSourceService && header.service_index >= service_count) {
        return drop("no such service", size);
    }
    return true;
}

void ble_frame_send(IntercomChannel* channel, const BleIntercomFrameGeneric* frame) {
    nimo_check(frame != nullptr);
    const size_t size = BLE_FRAME_HEADER_SIZE + frame->data_size;
    // The buffer has room for 500 data bytes, but a frame may carry only 487: 12 + 487 = 499. The
    // packed struct is already the wire layout, so it is sent as it lies in memory.
    nimo_check(size <= BLE_FRAME_MAX_SIZE);
    const size_t sent = intercom_tx(channel, reinterpret_cast<const uint8_t*>(frame), size, NimoWaitForever);
    if(sent != size) {
        NIMO_LOG_W(kBleTag, "Frame sent in part: %lu of %lu bytes", static_cast<unsigned long>(sent),
                   static_cast<unsigned long>(size));
    }
}

}  // extern "C"
