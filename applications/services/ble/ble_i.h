// The service's insides, shared by its parts.
#pragma once

#include "applications/services/ble/ble.h"

constexpr char kBleTag[] = "BLE";

enum : uint32_t {
    BleEventTypeIncomingMessage = 1,  // reserved: nothing raises it
    BleEventTypeFrameReceived = 2,    // a system frame waits in `mailbox`
    BleEventTypeServiceStateChanged = 4,
};

// One item per BleCommandCode, index = code.
extern const BleCommandItem ble_commands[BleCommandCount];

// The link's receive thread: checks a frame and hands it to the mailbox or to its service.
void ble_intercom_rx_callback(const uint8_t* data, size_t size, void* context);
