// The hardware start-up as the firmware's start-up thread gives it to the
// services, on a whole simulated chip (sim::board::Chip), for the fixtures of
// services that run on one.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "nimo/core/thread.h"

namespace intercom_test {

// The cycle counter, the firmware's vectors, DMA, the board's pins and
// resources and serial control, with the interrupts `irqs` enabled; the log
// at Debug. The blocks a service needs besides are the caller's to start.
void start_chip_hardware(std::initializer_list<unsigned> irqs);

// Starts `body` in a service thread of its own, as the start-up thread does.
void start_service(const char* name, uint32_t stack, NimoThreadCallback body);

}  // namespace intercom_test
