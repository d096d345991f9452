// The system commands. Until BleCommandInit has created the radio side the
// commands that need it are answered as usual but leave the radio alone:
// Enable and Disable echo the request, ForgetPairing answers 0 (nothing was
// deleted). A second Init is answered and creates nothing.
#include "applications/services/ble/ble_i.h"
#include "applications/services/ble/worker/ble_worker.h"
#include "nimo/core/log.h"

namespace {

Ble* ble_of(void* context) {
    return static_cast<Ble*>(context);
}

bool respond(BleIntercomFrameGeneric* frame, Ble* ble) {
    frame->source = BleIntercomFrameSourceSystem;
    frame->frame_type = BleIntercomFrameTypeResponse;
    ble_frame_send(ble->intercom_ch, frame);
    return true;
}

bool respond_byte(BleIntercomFrameGeneric* frame, Ble* ble, uint8_t value) {
    frame->data_size = 1;
    frame->data[0] = value;
    return respond(frame, ble);
}

bool radio_initialised(const Ble* ble) {
    if(!ble->radio_initialised) NIMO_LOG_W(kBleTag, "Radio not initialised");
    return ble->radio_initialised;
}

bool init_request(BleIntercomFrameGeneric* frame, void* context) {
    Ble* ble = ble_of(context);
    if(ble->radio_initialised) {
        NIMO_LOG_W(kBleTag, "Radio already initialised");
        return respond(frame, ble);
    }
    ble_worker_init();
    ble->radio_initialised = true;
    for(BleServiceObject* service : ble->services) ble_service_set_radio_ready(service);
    return respond(frame, ble);
}

bool enable_request(BleIntercomFrameGeneric* frame, void* context) {
    Ble* ble = ble_of(context);
    if(radio_initialised(ble)) ble_worker_start();
    return respond(frame, ble);
}

bool disable_request(BleIntercomFrameGeneric* frame, void* context) {
    Ble* ble = ble_of(context);
    if(radio_initialised(ble)) ble_worker_stop();
    return respond(frame, ble);
}

bool get_state_request(BleIntercomFrameGeneric* frame, void* context) {
    Ble* ble = ble_of(context);
    return respond_byte(frame, ble, ble->state);
}

bool forget_pairing_request(BleIntercomFrameGeneric* frame, void* context) {
    Ble* ble = ble_of(context);
    const bool deleted = radio_initialised(ble) && ble_worker_forget_pairing();
    return respond_byte(frame, ble, deleted ? 1 : 0);
}

// The host acknowledges something sent to it: nothing to do.
bool accept_response(BleIntercomFrameGeneric*, void*) {
    return true;
}

}  // namespace

const BleCommandItem ble_commands[BleCommandCount] = {
    {nullptr, nullptr},
    {init_request, accept_response},
    {enable_request, accept_response},
    {disable_request, accept_response},
    {get_state_request, accept_response},
    {forget_pairing_request, accept_response},
};
