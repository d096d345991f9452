// The host's side: the channel opens once the link is in sync, and events wait
// in a bounded outbox until the host has announced the channel, so that a
// silent host never holds up the service.
#include "applications/services/input/input_i.h"
#include "nimo/core/log.h"
#include "nimo/core/record.h"

namespace {

constexpr uint32_t kTxTimeoutMs = 100;

// The host hears of a key held since power-on twice: the press read at
// power-on, which found no channel open, then the report of every key held
// when the channel opens; a key let go meanwhile is not reported at all.
void report_held_keys(Input* input) {
    for(size_t i = 0; i < input_pins_count; i++) {
        InputKeyState* key = &input->key_states[i];
        InputCommonEvent event;
        if(key->held_at_start && key->level && input_make_event(input, key->pin, InputActionPress, &event)) {
            input_outbox_put(&input->outbox, &event);
        }
        key->held_at_start = false;
    }
    for(size_t i = 0; i < input_pins_count; i++) {
        const InputKeyState* key = &input->key_states[i];
        if(key->level) input_send(input, key->pin, InputActionPress);
    }
}

bool send_oldest(Input* input) {
    if(!intercom_is_in_sync(input->intercom_srv) || !intercom_channel_await_peer_ready(input->intercom_ch, 0)) {
        return false;
    }
    const InputCommonEvent& event = input->outbox.events[input->outbox.head];
    const auto* bytes = reinterpret_cast<const uint8_t*>(&event);
    return intercom_tx(input->intercom_ch, bytes, sizeof(event), kTxTimeoutMs) == sizeof(event);
}

void open_channel(void* context) {
    auto* input = static_cast<Input*>(context);
    input->intercom_ch = intercom_channel_open(input->intercom_srv, IntercomChannelIdInput, nullptr, nullptr);
    report_held_keys(input);
    input_outbox_flush(input);
}

void drop_oldest(InputOutbox* outbox) {
    outbox->head = (outbox->head + 1) % kInputOutboxLength;
    outbox->count--;
}

}  // namespace

void input_link_attach(Input* input) {
    input->intercom_srv = static_cast<Intercom*>(nimo_record_open(INTERCOM_RECORD));
    intercom_call_when_in_sync(input->intercom_srv, input->event_loop, open_channel, input);
}

void input_outbox_put(InputOutbox* outbox, const InputCommonEvent* event) {
    if(outbox->count == kInputOutboxLength) {
        NIMO_LOG_W(kInputTag, "Host not taking events, oldest dropped");
        drop_oldest(outbox);
    }
    outbox->events[(outbox->head + outbox->count) % kInputOutboxLength] = *event;
    outbox->count++;
}

void input_outbox_flush(void* context) {
    auto* input = static_cast<Input*>(context);
    if(input->intercom_ch == nullptr) return;
    while(input->outbox.count != 0) {
        if(!send_oldest(input)) {
            if(!nimo_event_loop_timer_is_running(input->outbox_timer)) {
                nimo_event_loop_timer_start(input->outbox_timer, kInputOutboxRetryMs);
            }
            return;
        }
        drop_oldest(&input->outbox);
    }
}
