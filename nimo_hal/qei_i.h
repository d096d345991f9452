// Shared by the encoder's set-up and its interrupt handler.
#pragma once

#include <stdint.h>

#include "nimo_hal/qei.h"

namespace nimo_hal_qei {

// The handler reads the callback while a thread may set it: written with a barrier.
struct NimoHalQei {
    NimoHalQeiState state;
    uint16_t pos;  // position counter at the last report
    NimoHalQeiDeltaPosCallback delta_pos_callback;
    void* context;
};

extern NimoHalQei nimo_hal_qei;

void isr(void* context);

}  // namespace nimo_hal_qei
