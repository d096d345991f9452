// The front panel's keys, five-position switch and rotary encoder, as 4-byte
// events: published on the record "input_events" and sent to the host on its
// Input channel. The service is the record "input".
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define INPUT_RECORD "input"
#define INPUT_EVENTS_RECORD "input_events"

typedef enum : uint8_t {
    InputDeviceButton = 0,
    InputDeviceSwitch = 1,
    InputDeviceEncoder = 2,
    InputDeviceMAX = 3,
} InputDevice;

typedef enum : uint8_t {
    InputButtonOk = 0,
    InputButtonBack = 1,
    InputButtonStart = 2,
    InputButtonMAX = 3,
} InputButton;

typedef enum : uint8_t {
    InputButtonMaskOk = 1,
    InputButtonMaskBack = 2,
    InputButtonMaskStart = 4,
} InputButtonMask;

typedef enum : uint8_t {
    InputActionPress = 0,
    InputActionRelease = 1,
} InputAction;

typedef enum : uint8_t {
    InputSwitchPositionTessarin = 0,
    InputSwitchPositionStatus = 1,
    InputSwitchPositionOff = 2,
    InputSwitchPositionApps = 3,
    InputSwitchPositionSettings = 4,
    InputSwitchPositionMAX = 5,
} InputSwitchPosition;

typedef struct {
    uint8_t buttons;          // InputButtonMask of the keys that are down
    uint8_t switch_position;  // InputSwitchPosition
} InputAbsoluteState;

// The wire format on the Input channel and the message of "input_events"; the
// encoder's delta is little-endian.
typedef struct __attribute__((packed)) {
    uint8_t device;  // InputDevice
    uint8_t padding;
    union __attribute__((packed)) {
        struct __attribute__((packed)) {
            uint8_t button;  // InputButton
            uint8_t action;  // InputAction
        } button_event;
        uint8_t switch_position;  // InputSwitchPosition
        int16_t encoder_delta;
    };
} InputCommonEvent;

typedef struct Input Input;

// Service entry.
int32_t input_srv(void* p);
// Any thread but the service's own; waits for the service's answer.
InputAbsoluteState input_get_absolute_state(Input* input);

#ifdef __cplusplus
}
#endif
