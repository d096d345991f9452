// Building the service and its entry.
#include <stdlib.h>

#include <new>

#include "applications/services/input/input_i.h"
#include "nimo/core/record.h"

namespace {

constexpr uint32_t kRequestQueueLength = 4;

Input* create_objects() {
    auto* input = new(calloc(1, sizeof(Input))) Input{};
    // Right only because this runs in the service's own thread; input_get_absolute_state checks
    // callers against it.
    input->thread_id = nimo_thread_get_current_id();
    input->event_pubsub = nimo_pubsub_alloc();
    input->input_queue = nimo_message_queue_alloc(kInputQueueLength, sizeof(InputCommonEvent));
    input->event_loop = nimo_event_loop_alloc();
    // Periodic until a pass finds no key moving. A press counts from 0 to 10 in ten passes and is
    // sent by the eleventh, about 22 ms at 2 ms each.
    input->debounce_timer =
        nimo_event_loop_timer_alloc(input->event_loop, input_debounce_pass, NimoEventLoopTimerTypePeriodic, input);
    // Fires once; input_outbox_flush starts it again while the host still takes nothing.
    input->outbox_timer =
        nimo_event_loop_timer_alloc(input->event_loop, input_outbox_flush, NimoEventLoopTimerTypeOnce, input);
    input->key_states = static_cast<InputKeyState*>(calloc(input_pins_count, sizeof(InputKeyState)));
    input->request_queue = nimo_message_queue_alloc(kRequestQueueLength, sizeof(InputRequest));
    return input;
}

// The records and the pins come before the link, so that a key held at power-on
// is known while the host is still silent.
Input* input_alloc() {
    Input* input = create_objects();
    // Needs key_states, input_queue and the loop. Presses found here wait in the queue until the
    // loop runs; eight pins fit its 32 places.
    input_keys_init(input);
    nimo_event_loop_set_custom_event_callback(input->event_loop, input_custom_event, input);
    nimo_event_loop_subscribe_message_queue(input->event_loop, input->input_queue, NimoEventLoopEventIn,
                                            input_queue_handler, input);
    nimo_event_loop_subscribe_message_queue(input->event_loop, input->request_queue, NimoEventLoopEventIn,
                                            input_request_handler, input);
    // From here other threads can ask for the state; their requests wait until the loop runs.
    nimo_record_create(INPUT_RECORD, input);
    nimo_record_create(INPUT_EVENTS_RECORD, input->event_pubsub);
    input_encoder_init(input);
    input_link_attach(input);
    return input;
}

}  // namespace

extern "C" int32_t input_srv(void*) {
    Input* input = input_alloc();
    nimo_event_loop_run(input->event_loop);
    return 0;
}
