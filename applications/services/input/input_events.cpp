// The way of every event: the queue, the local subscribers, then the host.
#include "applications/services/input/input_i.h"
#include "nimo/core/check.h"
#include "nimo/core/log.h"

namespace {

// Logged from the service thread: the losses may have happened in interrupts.
void report_lost_events(Input* input) {
    const uint32_t lost = input->lost_events.exchange(0);
    if(lost != 0) NIMO_LOG_W(kInputTag, "%lu events lost, queue full", static_cast<unsigned long>(lost));
}

}  // namespace

// A full queue drops the newest event: the panel must never stop the device.
void input_queue_event(Input* input, const InputCommonEvent* event) {
    if(nimo_message_queue_put(input->input_queue, event, 0) != NimoStatusOk) input->lost_events.fetch_add(1);
}

void input_queue_handler(NimoEventLoopObject*, void* context) {
    auto* input = static_cast<Input*>(context);
    InputCommonEvent event;
    nimo_check(nimo_message_queue_get(input->input_queue, &event, 0) == NimoStatusOk);
    report_lost_events(input);
    nimo_pubsub_publish(input->event_pubsub, &event);
    // An event from a time the link was down has no meaning for the host.
    if(input->intercom_srv == nullptr || !intercom_is_in_sync(input->intercom_srv)) return;
    input_outbox_put(&input->outbox, &event);
    input_outbox_flush(input);
}
