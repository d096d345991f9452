// The service's insides, shared by its parts.
#pragma once

#include <stddef.h>

#include <atomic>

#include "applications/services/input/input.h"
#include "applications/services/intercom/intercom.h"
#include "nimo/core/event_flag.h"
#include "nimo/core/event_loop.h"
#include "nimo/core/event_loop_timer.h"
#include "nimo/core/message_queue.h"
#include "nimo/core/pubsub.h"
#include "nimo/core/thread.h"
#include "nimo_hal/gpio.h"

static_assert(sizeof(InputCommonEvent) == 4);
static_assert(sizeof(InputAbsoluteState) == 2);

constexpr char kInputTag[] = "Input";
constexpr uint32_t kInputQueueLength = 32;
// Events for the host while it has not yet announced its channel.
constexpr size_t kInputOutboxLength = 32;
// How often a host that has not taken them is offered the held events again.
constexpr uint32_t kInputOutboxRetryMs = 100;

enum : uint32_t {
    InputCustomEventKeyEdge = 1,
};

typedef struct {
    const GpioPin* gpio;
    const char* name;
    GpioCondition cond;
    InputDevice device;
    uint8_t index;  // InputButton or InputSwitchPosition
} InputPin;

extern "C" const InputPin input_pins[];
extern "C" const size_t input_pins_count;

typedef struct {
    const InputPin* pin;
    uint16_t debounce_count;
    bool level;  // debounced, true when pressed
    bool held_at_start;  // pressed at power-on, and the host has not heard of it yet
} InputKeyState;

typedef enum : uint8_t {
    InputRequestTypeGetAbsState = 0,
} InputRequestType;

typedef struct {
    InputRequestType type;
    NimoEventFlag* lock;
    InputAbsoluteState* abs_state;
} InputRequest;

// Oldest first; the oldest goes when it is full.
struct InputOutbox {
    InputCommonEvent events[kInputOutboxLength];
    size_t head;
    size_t count;
};

struct Input {
    NimoThreadId thread_id;
    NimoPubSub* event_pubsub;
    NimoEventLoop* event_loop;
    NimoMessageQueue* input_queue;
    NimoEventLoopTimer* debounce_timer;
    bool debounce_running;
    InputKeyState* key_states;
    Intercom* intercom_srv;
    IntercomChannel* intercom_ch;
    NimoMessageQueue* request_queue;
    InputAbsoluteState absolute_state;
    InputOutbox outbox;
    NimoEventLoopTimer* outbox_timer;
    std::atomic<uint32_t> lost_events;  // found input_queue full, some in interrupts
};

// Service thread unless said otherwise.
void input_keys_init(Input* input);
void input_custom_event(uint32_t events, void* context);
void input_debounce_pass(void* context);
void input_send(Input* input, const InputPin* pin, InputAction action);
// The event for a pin's change; false when there is none (a switch pin's release).
bool input_make_event(Input* input, const InputPin* pin, InputAction action, InputCommonEvent* event);
// Any context, interrupts included.
void input_queue_event(Input* input, const InputCommonEvent* event);
void input_queue_handler(NimoEventLoopObject* object, void* context);
void input_request_handler(NimoEventLoopObject* object, void* context);
void input_encoder_init(Input* input);

void input_link_attach(Input* input);
void input_outbox_put(InputOutbox* outbox, const InputCommonEvent* event);
void input_outbox_flush(void* context);
