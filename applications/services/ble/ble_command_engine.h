// Dispatch of system frames to their handlers, by command code.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "applications/services/ble/ble_frame.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef bool (*BleCommandHandler)(BleIntercomFrameGeneric* frame, void* context);
typedef void (*BleCommandHook)(BleIntercomFrameGeneric* frame, void* context);

typedef struct {
    BleCommandHandler request;
    BleCommandHandler response;
} BleCommandItem;

typedef struct {
    uint8_t commands_count;
    const BleCommandItem* commands;  // index = command code
    BleCommandHook pre_process;
    BleCommandHook post_process;
} BleCommandEngine;

BleCommandEngine* ble_command_engine_alloc(const BleCommandItem* commands, uint8_t commands_count,
                                           BleCommandHook pre_process, BleCommandHook post_process);
// The handler's result; false for a command outside the table (nothing is
// called) or a frame its item has no handler for.
bool ble_command_engine_run(BleCommandEngine* engine, BleIntercomFrameGeneric* frame, void* context);

#ifdef __cplusplus
}
#endif
