// Serial control's interface: each call posts a request to the thread and
// waits until it is done.
#include "nimo_hal/serial_control.h"

#include <stdlib.h>

#include "nimo/core/check.h"
#include "nimo_hal/serial_control_i.h"

namespace nimo_hal_serial_control {

NimoHalSerialControl* serial_control;

}  // namespace nimo_hal_serial_control

namespace {

using namespace nimo_hal_serial_control;

constexpr uint32_t kQueueLength = 8;
constexpr uint32_t kThreadStackSize = 512;
constexpr uint32_t kLogBaudMin = 9'600;
constexpr uint32_t kLogBaudMax = 4'000'000;

// Blocks without a time limit, first for room in the queue and then for the answer. That is why
// input and output may point to the caller's local variables. It must not run on the control
// thread, which would be waiting for itself.
void post(NimoHalSerialControlMessageType type, void* input, void* output) {
    // Each request gets its own flag, so callers waiting at the same time wake only for their own
    // request.
    NimoHalSerialControlMessage message = {type, nimo_event_flag_alloc(), input, output};
    nimo_check(nimo_message_queue_put(serial_control->queue, &message, NimoWaitForever) == NimoStatusOk);
    nimo_event_flag_wait(message.api_lock, kApiLockDone, NimoFlagWaitAny, NimoWaitForever);
    // The flag can go only after the wait, because the thread sets it through the message.
    nimo_event_flag_free(message.api_lock);
}

}  // namespace

extern "C" {

void nimo_hal_serial_control_init(void) {
    nimo_check(serial_control == nullptr);
    NimoHalSerialControl* control = static_cast<NimoHalSerialControl*>(malloc(sizeof(NimoHalSerialControl)));
    *control = NimoHalSerialControl{};
    // Each handle carries its own port number, since the serial functions receive only the handle.
    for(uint8_t id = 0; id < NimoHalSerialIdMax; id++) control->handles[id].id = NimoHalSerialId(id);
    control->queue = nimo_message_queue_alloc(kQueueLength, sizeof(NimoHalSerialControlMessage));
    control->thread =
        nimo_thread_alloc_service("SerialControlDriver", kThreadStackSize, serial_control_thread, control);
    nimo_thread_set_priority(control->thread, NimoThreadPriorityHighest);
    // Zero would mean Usart0, so "no log port" has to be stored explicitly.
    control->log_config_serial_id = NimoHalSerialIdMax;
    // Published only once the queue exists, because the other calls take a non-null pointer as
    // leave to post.
    serial_control = control;
    nimo_thread_start(control->thread);
}

NimoHalSerialHandle* nimo_hal_serial_control_acquire(NimoHalSerialId id) {
    nimo_check(serial_control != nullptr);
    nimo_check(id < NimoHalSerialIdMax);
    // Null is what the caller gets unless the thread stores a handle here.
    NimoHalSerialHandle* handle = nullptr;
    post(NimoHalSerialControlMessageTypeAcquire, &id, &handle);
    return handle;
}

void nimo_hal_serial_control_release(NimoHalSerialHandle* handle) {
    nimo_check(serial_control != nullptr);
    nimo_check(handle != nullptr);
    // The handle itself is the input, whereas acquire passes the address of a port number.
    post(NimoHalSerialControlMessageTypeRelease, handle, nullptr);
}

bool nimo_hal_serial_control_is_busy(NimoHalSerialId id) {
    nimo_check(serial_control != nullptr);
    nimo_check(id < NimoHalSerialIdMax);
    bool busy = false;
    post(NimoHalSerialControlMessageTypeIsBusy, &id, &busy);
    return busy;
}

void nimo_hal_serial_control_set_logging_config(NimoHalSerialId id, uint32_t baud) {
    // The bound is inclusive here, unlike in acquire, because NimoHalSerialIdMax is a valid
    // request to route the log nowhere.
    nimo_check(id <= NimoHalSerialIdMax);
    // Checked even when the log goes nowhere, so a baud of 0 is fatal with any id.
    nimo_check(baud >= kLogBaudMin && baud <= kLogBaudMax);
    if(serial_control == nullptr) return;
    // NimoHalSerialIdMax has no element in handles, so the lookup is skipped for it.
    if(id < NimoHalSerialIdMax) nimo_check(nimo_hal_serial_is_baud_rate_supported(&serial_control->handles[id], baud));
    NimoHalSerialControlMessageInputLogging input = {id, baud};
    post(NimoHalSerialControlMessageTypeLogging, &input, nullptr);
}

}  // extern "C"
