// Building the service and its entry, the link's receive callback, and the
// events of the service thread: system frames, service work, overall state.
#include "applications/services/ble/ble.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "applications/services/ble/ble_i.h"
#include "applications/services/ble/gatt/ble_service_config.h"
#include "nimo/core/check.h"
#include "nimo/core/log.h"
#include "nimo/core/record.h"

namespace {

// Bounds how long the receive callback can block on an earlier system frame that still occupies
// the mailbox.
constexpr NimoWait kMailboxWaitMs = 100;
constexpr NimoWait kBleLockWaitMs = 100;
constexpr uint32_t kServiceQueueLength = 4;

// The struct holds a plain bool, so both threads go through this atomic view. The sequentially
// consistent store in ble_alloc, made after `services` is filled, guarantees that a receive thread
// which loads true also sees the pointers.
std::atomic_ref<bool> services_created(Ble* ble) {
    return std::atomic_ref<bool>(ble->services_created);
}

// Error wins; otherwise all four in one of the first four states set it.
void update_state(Ble* ble) {
    uint8_t counts[BleServiceStateCount] = {};
    for(BleServiceObject* service : ble->services) counts[ble_service_get_state(service)]++;
    if(counts[BleServiceStateError] > 0) {
        NIMO_LOG_W(kBleTag, "Some service has an error");
        ble->state = BleServiceStateError;
        return;
    }
    // A mix changes nothing: with two services Ready and two Advertising no count reaches 4, so
    // the previous overall state stays. Connected is not in the list, so services in that state
    // also leave the old value, and an earlier Error lasts until all four agree on a listed state.
    for(BleServiceState state : {BleServiceStateReset, BleServiceStateInitialization, BleServiceStateReady,
                                 BleServiceStateAdvertising}) {
        if(counts[state] == BleServiceIndexCount) {
            ble->state = state;
            NIMO_LOG_I(kBleTag, "State changed to: %d", static_cast<int>(state));
            return;
        }
    }
}

// The handlers get the mailbox itself and turn it into the response in place. A command the engine
// refuses is only logged; the sender gets no reply.
void run_mailbox(Ble* ble) {
    if(!ble_command_engine_run(ble->engine, &ble->mailbox, ble)) {
        NIMO_LOG_W(kBleTag, "Command %u of type %u not handled", static_cast<unsigned>(ble->mailbox.command),
                   static_cast<unsigned>(ble->mailbox.frame_type));
    }
}

void custom_event_callback(uint32_t events, void* context) {
    auto* ble = static_cast<Ble*>(context);
    if(nimo_mutex_acquire(ble->ble_lock, kBleLockWaitMs) != NimoStatusOk) {
        NIMO_LOG_W(kBleTag, "Unable to lock BLE");
        return;
    }
    // `events` is a bit mask, so one call may carry several: 6 means a state change (4) and a
    // frame (2). The state goes first, so a GetState request handled in the same call answers with
    // the new value.
    if(events & BleEventTypeServiceStateChanged) update_state(ble);
    if(events & (BleEventTypeFrameReceived | BleEventTypeIncomingMessage)) run_mailbox(ble);
    // Taken by the receive thread in receive_system_frame and given back here on the service
    // thread, after the handler has finished with the mailbox. Released earlier, the next frame
    // could overwrite the one being answered.
    if(events & BleEventTypeFrameReceived) nimo_semaphore_release(ble->mailbox_lock);
    nimo_mutex_release(ble->ble_lock);
}

// `object` is the queue subscribed in ble_alloc. Its items are service pointers, not services,
// hence the address of a pointer as the destination.
void service_work_callback(NimoEventLoopObject* object, void*) {
    BleServiceObject* service = nullptr;
    if(nimo_message_queue_get(static_cast<NimoMessageQueue*>(object), &service, NimoWaitForever) != NimoStatusOk) {
        NIMO_LOG_W(kBleTag, "Unable to get message from queue!");
        return;
    }
    ble_service_process(service);
}

// Only raises the event. The service thread then reads the states of all services afresh, so the
// state passed in is not needed.
void service_state_changed(BleServiceObject*, BleServiceState, void* context) {
    nimo_event_loop_set_custom_event(static_cast<Ble*>(context)->event_loop, BleEventTypeServiceStateChanged);
}

// A service frame that comes before the service objects exist has nowhere to go.
void receive_service_frame(Ble* ble, const BleIntercomFrameGeneric* frame) {
    if(!services_created(ble).load()) {
        NIMO_LOG_W(kBleTag, "Service frame before the services exist dropped");
        return;
    }
    // ble_frame_is_valid has already limited service_index to 0..3, so the array access needs no
    // check of its own.
    ble_service_process_mailbox(ble->services[frame->service_index], frame);
}

void receive_system_frame(Ble* ble, const uint8_t* data, size_t size) {
    if(nimo_semaphore_acquire(ble->mailbox_lock, kMailboxWaitMs) != NimoStatusOk) {
        NIMO_LOG_W(kBleTag, "Packet lost!");
        return;
    }
    // A valid frame has at most 499 bytes and the mailbox holds 512. Bytes past `size` are left
    // from earlier frames, so only data_size tells what belongs to this one. The event must follow
    // the copy, or the service thread could process the old content.
    memcpy(&ble->mailbox, data, size);
    nimo_event_loop_set_custom_event(ble->event_loop, BleEventTypeFrameReceived);
}

}  // namespace

void ble_intercom_rx_callback(const uint8_t* data, size_t size, void* context) {
    auto* ble = static_cast<Ble*>(context);
    // Must come before the cast: a shorter buffer would not hold the header fields read below. The
    // frame struct is packed, so `data` needs no particular alignment.
    if(!ble_frame_is_valid(data, size, BleServiceIndexCount)) return;
    const auto* frame = reinterpret_cast<const BleIntercomFrameGeneric*>(data);
    if(frame->source == BleIntercomFrameSourceService) {
        receive_service_frame(ble, frame);
    } else {
        receive_system_frame(ble, data, size);
    }
}

namespace {

Ble* ble_alloc() {
    auto* ble = static_cast<Ble*>(calloc(1, sizeof(Ble)));
    ble->state = BleServiceStateReset;
    ble->event_loop = nimo_event_loop_alloc();
    ble->mailbox_lock = nimo_semaphore_alloc(1, 1);
    ble->ble_lock = nimo_mutex_alloc(NimoMutexTypeNormal);
    ble->message_queue = nimo_message_queue_alloc(kServiceQueueLength, sizeof(BleServiceObject*));
    ble->engine = ble_command_engine_alloc(ble_commands, BleCommandCount, nullptr, nullptr);
    nimo_event_loop_set_custom_event_callback(ble->event_loop, custom_event_callback, ble);
    nimo_event_loop_subscribe_message_queue(ble->event_loop, ble->message_queue, NimoEventLoopEventIn,
                                            service_work_callback, ble);
    auto* intercom = static_cast<Intercom*>(nimo_record_open(INTERCOM_RECORD));
    // Frames may arrive as soon as the channel is open, so the locks, the engine and the event
    // callback are set up before it. The services cannot be, since they need the channel;
    // services_created covers that gap.
    ble->intercom_ch = intercom_channel_open(intercom, IntercomChannelIdBle, ble_intercom_rx_callback, ble);
    for(uint8_t i = 0; i < BleServiceIndexCount; i++) {
        // Entry i of service_config becomes services[i], which is what lets a frame's
        // service_index pick its service directly.
        ble->services[i] = ble_service_alloc(service_config[i], ble->message_queue, ble->intercom_ch,
                                             service_state_changed, ble);
    }
    services_created(ble).store(true);
    // Published last, so whoever opens the record finds the object complete.
    nimo_record_create(BLE_RECORD, ble);
    return ble;
}

}  // namespace

extern "C" int32_t ble_srv(void*) {
    Ble* ble = ble_alloc();
    nimo_event_loop_run(ble->event_loop);
    return 0;
}
