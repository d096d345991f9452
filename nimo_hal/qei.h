// The rotary encoder on the quadrature-encoder interface: signed position deltas
// reported from interrupt context while the knob turns.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    HalQeiStateIDLE = 0,
    HalQeiStateStart = 1,
    HalQeiStateRotation = 2,
    HalQeiStateStop = 3,  // never entered
} NimoHalQeiState;

// Runs in interrupt context with the movement since the previous report.
typedef void (*NimoHalQeiDeltaPosCallback)(int16_t delta, void* context);

// Pins, clock, the encoder block and its interrupt handler.
void nimo_hal_qei_init(void);
// A null callback is fatal.
void nimo_hal_qei_set_delta_pos_callback(NimoHalQeiDeltaPosCallback callback, void* context);

#ifdef __cplusplus
}
#endif
