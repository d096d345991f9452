// Shared between serial control's interface, its thread and the log hand-over.
#pragma once

#include "nimo/core/event_flag.h"
#include "nimo/core/log.h"
#include "nimo/core/message_queue.h"
#include "nimo/core/thread.h"
#include "nimo_hal/serial_control.h"

namespace nimo_hal_serial_control {

typedef enum : uint8_t {
    NimoHalSerialControlMessageTypeStop = 0,
    NimoHalSerialControlMessageTypeAcquire = 1,
    NimoHalSerialControlMessageTypeRelease = 2,
    NimoHalSerialControlMessageTypeIsBusy = 3,
    NimoHalSerialControlMessageTypeLogging = 4,
} NimoHalSerialControlMessageType;

struct NimoHalSerialControlMessage {
    NimoHalSerialControlMessageType type;
    NimoEventFlag* api_lock;  // set (bit 0) once the request is done; null: nobody waits
    void* input;
    void* output;
};

struct NimoHalSerialControlMessageInputLogging {
    NimoHalSerialId id;
    uint32_t baud_rate;
};

struct NimoHalSerialControl {
    NimoHalSerialHandle handles[NimoHalSerialIdMax];
    NimoMessageQueue* queue;
    NimoThread* thread;
    NimoHalSerialId log_config_serial_id;
    uint32_t log_config_serial_baud_rate;
    NimoLogHandler log_handler;
    NimoHalSerialHandle* log_serial;  // the port the log writes to, or null
};

constexpr uint32_t kApiLockDone = 1u << 0;

// Null until nimo_hal_serial_control_init.
extern NimoHalSerialControl* serial_control;

int32_t serial_control_thread(void* context);
// Moves the log to `handle`'s port, or silences it (null).
void attach_log(NimoHalSerialControl* control, NimoHalSerialHandle* handle);

}  // namespace nimo_hal_serial_control
