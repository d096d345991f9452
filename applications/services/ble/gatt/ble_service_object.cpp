// A service object's life: creation, frames handed over by the link's receive
// thread, and their processing in the BLE service thread under service_lock.
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "applications/services/ble/gatt/ble_service_object_i.h"
#include "nimo/core/check.h"
#include "nimo/core/log.h"

namespace {

// Moves work from other threads to the BLE service thread through a queue of service pointers,
// with one frame buffer per service. A received frame is copied into frame_buf under frame_lock,
// marked pending and queued; processing then executes it and gives the lock back, or does a Run
// when no frame is pending. service_lock covers the processing itself, while frame_lock covers the
// buffer and stays taken from the copy in one thread to the end of execution in the other.
constexpr NimoWait kFrameLockWaitMs = 1000;
constexpr NimoWait kEnqueueWaitMs = 100;
constexpr NimoWait kServiceLockWaitMs = 1000;

// Set by the receive thread once the frame is in place, read by the service thread.
std::atomic_ref<bool> frame_pending(BleServiceObject* service) {
    // The default sequentially consistent store and load also order the frame bytes: a thread that
    // loads true sees the complete copy in frame_buf.
    return std::atomic_ref<bool>(service->frame_pending);
}

bool enqueue(BleServiceObject* service) {
    if(nimo_message_queue_put(service->message_queue, &service, kEnqueueWaitMs) == NimoStatusOk) return true;
    NIMO_LOG_W(kBleServiceBaseTag, "%s - unable to enqueue for processing", service->config->name);
    return false;
}

// The flag is cleared before frame_lock is released. In the other order the receive thread could
// store the next frame in between, and its pending mark would be wiped.
void execute_pending_frame(BleServiceObject* service) {
    ble_service_execute_frame(service);
    frame_pending(service).store(false);
    if(nimo_semaphore_release(service->frame_lock) != NimoStatusOk) {
        NIMO_LOG_W(kBleServiceBaseTag, "%s - frame unlock failed", service->config->name);
    }
}

// A frame that has just taken frame_lock is not pending yet but will queue
// this service behind this run: waiting for the lock here would wait for
// this very thread, so the run goes behind the frame instead.
void run_or_defer(BleServiceObject* service) {
    if(nimo_semaphore_acquire(service->frame_lock, 0) != NimoStatusOk) {
        enqueue(service);
        return;
    }
    // The Run builds its Update Request in frame_buf, so it needs frame_lock although no frame was
    // received.
    ble_service_execute_run(service);
    nimo_semaphore_release(service->frame_lock);
}

}  // namespace

BleIntercomFrameGeneric* ble_service_frame_buffer(BleServiceObject* service, size_t size) {
    nimo_check(size <= BLE_FRAME_MAX_SIZE);
    // Growing replaces the buffer and loses its contents, so pointers into the old one must not be
    // used afterwards. With 20 bytes held, a request for 50 reallocates; a later one for 30 keeps
    // the 50.
    if(service->buffer_size < size) {
        free(service->frame_buf);
        service->frame_buf = static_cast<uint8_t*>(malloc(size));
        service->buffer_size = size;
    }
    return reinterpret_cast<BleIntercomFrameGeneric*>(service->frame_buf);
}

void ble_service_set_state(BleServiceObject* service, BleServiceState state) {
    // The state is stored first, so the callback already reads the new one. When an Init registers
    // the service, the callback runs with service_lock and frame_lock held.
    service->state = state;
    service->state_change_callback(service, state, service->state_callback_context);
}

extern "C" {

BleServiceObject* ble_service_alloc(const BleServiceDescriptor* descriptor, NimoMessageQueue* message_queue,
                                    IntercomChannel* intercom_ch, BleServiceStateChangeCallback state_callback,
                                    void* context) {
    nimo_check(descriptor != nullptr);
    nimo_check(message_queue != nullptr);
    nimo_check(intercom_ch != nullptr);
    nimo_check(state_callback != nullptr);
    nimo_check(context != nullptr);
    auto* service = static_cast<BleServiceObject*>(calloc(1, sizeof(BleServiceObject)));
    service->state = BleServiceStateReset;
    service->config = descriptor;
    service->chars = static_cast<BleCharacteristicObject**>(calloc(descriptor->char_count, sizeof(service->chars[0])));
    for(uint8_t i = 0; i < descriptor->char_count; i++) {
        const BleCharacteristicDescriptor* char_descriptor = &descriptor->char_descriptors[i];
        // Slots follow intercom_index, not descriptor order, because frames address a
        // characteristic by that index. With a char_count of 3, indices 0 to 2 pass.
        nimo_check(char_descriptor->intercom_index < descriptor->char_count);
        service->chars[char_descriptor->intercom_index] = ble_characteristic_alloc(char_descriptor);
    }
    service->message_queue = message_queue;
    service->service_lock = nimo_mutex_alloc(NimoMutexTypeNormal);
    service->intercom_ch = intercom_ch;
    // Starts available, since its first user acquires it before anyone has released it. One thread
    // takes it and another may release it, which a mutex with an owner would not allow.
    service->frame_lock = nimo_semaphore_alloc(1, 1);
    service->state_change_callback = state_callback;
    service->state_callback_context = context;
    return service;
}

BleServiceState ble_service_get_state(BleServiceObject* service) {
    nimo_check(service != nullptr);
    return service->state;
}

void ble_service_process_mailbox(BleServiceObject* service, const BleIntercomFrameGeneric* frame) {
    nimo_check(service != nullptr);
    nimo_check(frame != nullptr);
    if(nimo_semaphore_acquire(service->frame_lock, kFrameLockWaitMs) != NimoStatusOk) {
        NIMO_LOG_W(kBleServiceBaseTag, "%s - frame lock failed", service->config->name);
        return;
    }
    const size_t size = BLE_FRAME_HEADER_SIZE + frame->data_size;
    memcpy(ble_service_frame_buffer(service, size), frame, size);
    frame_pending(service).store(true);
    enqueue(service);
}

void ble_service_process(BleServiceObject* service) {
    nimo_check(service != nullptr);
    if(ble_service_lock(service, kServiceLockWaitMs) != NimoStatusOk) {
        NIMO_LOG_W(kBleServiceBaseTag, "%s - service lock failed", service->config->name);
        return;
    }
    // A queued pointer does not say what it was queued for. If a Run was queued just before a
    // frame arrived, the first pointer executes the frame and the second does the Run.
    if(frame_pending(service).load()) {
        execute_pending_frame(service);
    } else {
        run_or_defer(service);
    }
    ble_service_unlock(service);
}

void ble_service_enqueue_run(BleServiceObject* service) {
    nimo_check(service != nullptr);
    enqueue(service);
}

void ble_service_set_radio_ready(BleServiceObject* service) {
    nimo_check(service != nullptr);
    service->radio_ready = true;
}

NimoStatus ble_service_lock(BleServiceObject* service, NimoWait timeout) {
    nimo_check(service != nullptr);
    return nimo_mutex_acquire(service->service_lock, timeout);
}

void ble_service_unlock(BleServiceObject* service) {
    nimo_check(service != nullptr);
    if(nimo_mutex_release(service->service_lock) != NimoStatusOk) {
        NIMO_LOG_W(kBleServiceBaseTag, "%s - service unlock failed", service->config->name);
    }
}

}  // extern "C"
