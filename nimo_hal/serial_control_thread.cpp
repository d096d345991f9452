// Serial control's thread: carries out the requests one after the other.
#include "nimo/core/check.h"
#include "nimo_hal/serial_control_i.h"
#include "nimo_hal/serial_i.h"

namespace {

using namespace nimo_hal_serial_control;

using Handler = bool (*)(NimoHalSerialControl* control, void* input, void* output);

// The false returned here clears running, so the thread ends if no further message is queued at
// that point.
bool handle_stop(NimoHalSerialControl*, void*, void*) {
    return false;
}

// A port already taken gives a null handle, not a failure; the true returned only keeps the thread
// running.
bool handle_acquire(NimoHalSerialControl* control, void* input, void* output) {
    NimoHalSerialId id = *static_cast<NimoHalSerialId*>(input);
    NimoHalSerialHandle** result = static_cast<NimoHalSerialHandle**>(output);
    NimoHalSerialHandle* handle = &control->handles[id];
    if(handle->in_use) {
        *result = nullptr;
        return true;
    }
    // in_use marks acquired ports, so the log's port can still be acquired; the log is detached
    // before the new user gets the handle.
    if(id == control->log_config_serial_id) attach_log(control, nullptr);
    handle->in_use = true;
    *result = handle;
    return true;
}

// A user may have de-initialised its port already; bringing it down twice
// would switch its bus clocks off twice.
bool handle_release(NimoHalSerialControl* control, void* input, void*) {
    NimoHalSerialHandle* handle = static_cast<NimoHalSerialHandle*>(input);
    nimo_assert(handle->in_use);
    if(nimo_hal_serial::port_is_up(handle->id)) nimo_hal_serial_deinit(handle);
    handle->in_use = false;
    // Comes last, when the port is down and no longer in use: nimo_hal_serial_init stops on a port
    // that is still up.
    if(handle->id == control->log_config_serial_id) attach_log(control, handle);
    return true;
}

bool handle_is_busy(NimoHalSerialControl* control, void* input, void* output) {
    NimoHalSerialId id = *static_cast<NimoHalSerialId*>(input);
    *static_cast<bool*>(output) = control->handles[id].in_use;
    return true;
}

bool handle_logging(NimoHalSerialControl* control, void* input, void*) {
    const auto* logging = static_cast<const NimoHalSerialControlMessageInputLogging*>(input);
    control->log_config_serial_id = logging->id;
    control->log_config_serial_baud_rate = logging->baud_rate;
    // An id of NimoHalSerialIdMax or more selects no port, and testing it first keeps it from
    // indexing handles. If the port is in use, the id stored above lets handle_release attach the
    // log later.
    bool free_port = logging->id < NimoHalSerialIdMax && !control->handles[logging->id].in_use;
    attach_log(control, free_port ? &control->handles[logging->id] : nullptr);
    return true;
}

// Indexed by NimoHalSerialControlMessageType.
constexpr Handler kHandlers[] = {handle_stop, handle_acquire, handle_release, handle_is_busy, handle_logging};

}  // namespace

namespace nimo_hal_serial_control {

int32_t serial_control_thread(void* context) {
    NimoHalSerialControl* control = static_cast<NimoHalSerialControl*>(context);
    bool running = true;
    while(running || nimo_message_queue_get_count(control->queue) > 0) {
        NimoHalSerialControlMessage message = {};
        nimo_check(nimo_message_queue_get(control->queue, &message, NimoWaitForever) == NimoStatusOk);
        // The type indexes kHandlers directly, so a new request type needs both a table entry and
        // a higher limit here.
        nimo_check(message.type <= NimoHalSerialControlMessageTypeLogging);
        running = kHandlers[message.type](control, message.input, message.output);
        // Signalled only after the handler has written its output, since a waiting sender may read
        // the result as soon as the flag is set.
        if(message.api_lock != nullptr) nimo_event_flag_set(message.api_lock, kApiLockDone);
    }
    return 0;
}

}  // namespace nimo_hal_serial_control
