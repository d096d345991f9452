// The frame of the BLE channel: a 12-byte header and `data_size` bytes of
// data, little-endian, the same layout for system frames (radio on and off,
// state) and service frames (the GATT services' values, both ways).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "applications/services/intercom/intercom.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BLE_FRAME_HEADER_SIZE 12u
// The data room of a frame buffer.
#define BLE_FRAME_DATA_SIZE 500u
// The longest frame either side may put on the link, header included.
#define BLE_FRAME_MAX_SIZE 499u

typedef enum : uint8_t {
    BleIntercomFrameSourceUnknown = 0,
    BleIntercomFrameSourceSystem = 1,
    BleIntercomFrameSourceService = 2,
} BleIntercomFrameSource;

typedef enum : uint8_t {
    BleIntercomFrameTypeUnknown = 0,
    BleIntercomFrameTypeRequest = 1,
    BleIntercomFrameTypeResponse = 2,
} BleIntercomFrameType;

// The `command` of a system frame.
typedef enum : uint8_t {
    BleCommandUnknown = 0,
    BleCommandInit = 1,
    BleCommandEnable = 2,
    BleCommandDisable = 3,
    BleCommandGetState = 4,
    BleCommandForgetPairing = 5,
    BleCommandCount = 6,
} BleCommandCode;

typedef struct __attribute__((packed)) {
    BleIntercomFrameSource source;
    BleIntercomFrameType frame_type;
    uint8_t command;  // BleCommandCode, or BleServiceCommandEnum in a service frame
    uint8_t reserved0;
    uint16_t service_index;  // BleServiceIndex of a service frame
    uint16_t reserved1;
    uint32_t data_size;
    uint8_t data[BLE_FRAME_DATA_SIZE];
} BleIntercomFrameGeneric;

static_assert(sizeof(BleIntercomFrameGeneric) == BLE_FRAME_HEADER_SIZE + BLE_FRAME_DATA_SIZE,
              "the header is 12 bytes on the wire");

// Whether `size` received bytes make one frame: a whole header, a total below
// 500 bytes that is exactly 12 + data_size, a source and a
// frame type; for a service frame a service index below `service_count`. A
// frame that is not is logged (tag "BLE").
bool ble_frame_is_valid(const uint8_t* data, size_t size, uint16_t service_count);
// Sends header and data_size data bytes (at most BLE_FRAME_MAX_SIZE in all),
// waiting as long as the link needs. A frame the link takes only in part is
// logged and left at that.
void ble_frame_send(IntercomChannel* channel, const BleIntercomFrameGeneric* frame);

#ifdef __cplusplus
}
#endif
