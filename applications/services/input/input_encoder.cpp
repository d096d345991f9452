// The rotary encoder: its deltas become events as they come.
#include "applications/services/input/input_i.h"
#include "nimo_hal/qei.h"

namespace {

// Interrupt context.
void on_encoder_delta(int16_t delta, void* context) {
    InputCommonEvent event{};
    event.device = InputDeviceEncoder;
    event.encoder_delta = delta;
    input_queue_event(static_cast<Input*>(context), &event);
}

}  // namespace

void input_encoder_init(Input* input) {
    nimo_hal_qei_init();
    nimo_hal_qei_set_delta_pos_callback(on_encoder_delta, input);
}
