// Keys and switch: pin interrupts, debouncing and turning changes into events.
#include "applications/services/input/input_i.h"
#include "nimo/core/check.h"
#include "nimo/core/log.h"

namespace {

constexpr uint32_t kDebouncePeriodMs = 2;
constexpr uint16_t kDebounceSettled = 10;

bool pin_is_active(const InputPin* pin) {
    return !nimo_hal_gpio_read(pin->gpio);
}

// Interrupt context.
void on_key_edge(void* context) {
    nimo_event_loop_set_custom_event(static_cast<Input*>(context)->event_loop, InputCustomEventKeyEdge);
}

// Moves the count one step towards the pin's reading; false once settled.
bool debounce_step(InputKeyState* key, bool active) {
    if(!active && key->debounce_count > 0) {
        key->debounce_count--;
        return true;
    }
    if(active && key->debounce_count < kDebounceSettled) {
        key->debounce_count++;
        return true;
    }
    return false;
}

void stop_debounce(Input* input) {
    nimo_event_loop_timer_stop(input->debounce_timer);
    input->debounce_running = false;
}

}  // namespace

void input_keys_init(Input* input) {
    for(size_t i = 0; i < input_pins_count; i++) {
        InputKeyState* key = &input->key_states[i];
        key->pin = &input_pins[i];
        key->level = pin_is_active(key->pin);
        // A key held at power-on counts as settled, so that its release debounces normally.
        key->debounce_count = key->level ? kDebounceSettled : 0;
        key->held_at_start = key->level;
        if(key->level) input_send(input, key->pin, InputActionPress);
        nimo_hal_gpio_add_int_callback(key->pin->gpio, key->pin->cond, on_key_edge, input);
    }
}

void input_custom_event(uint32_t events, void* context) {
    auto* input = static_cast<Input*>(context);
    if((events & InputCustomEventKeyEdge) != 0 && !input->debounce_running) {
        input->debounce_running = true;
        nimo_event_loop_timer_start(input->debounce_timer, kDebouncePeriodMs);
    }
}

// A lower-numbered entry still moving holds back the changes of those after it,
// which orders simultaneous presses by the table.
void input_debounce_pass(void* context) {
    auto* input = static_cast<Input*>(context);
    bool changing = false;
    for(size_t i = 0; i < input_pins_count; i++) {
        InputKeyState* key = &input->key_states[i];
        const bool active = pin_is_active(key->pin);
        if(debounce_step(key, active)) {
            changing = true;
            continue;
        }
        if(!changing && key->level != active) {
            key->level = active;
            input_send(input, key->pin, active ? InputActionPress : InputActionRelease);
        }
    }
    if(!changing) stop_debounce(input);
}

bool input_make_event(Input* input, const InputPin* pin, InputAction action, InputCommonEvent* event) {
    *event = InputCommonEvent{};
    event->device = pin->device;
    if(pin->device == InputDeviceSwitch) {
        // The switch reports only the position it arrives at.
        if(action == InputActionRelease) return false;
        input->absolute_state.switch_position = pin->index;
        event->switch_position = pin->index;
        return true;
    }
    nimo_check(pin->device == InputDeviceButton);
    const uint8_t mask = static_cast<uint8_t>(1u << pin->index);
    if(action == InputActionPress) {
        input->absolute_state.buttons |= mask;
    } else {
        input->absolute_state.buttons &= static_cast<uint8_t>(~mask);
    }
    event->button_event.button = pin->index;
    event->button_event.action = action;
    return true;
}

void input_send(Input* input, const InputPin* pin, InputAction action) {
    InputCommonEvent event;
    if(input_make_event(input, pin, action, &event)) input_queue_event(input, &event);
}
