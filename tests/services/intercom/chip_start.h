// The hardware start-up as the firmware's start-up thread gives it to the
// services, on a whole simulated chip (sim::board::Chip), for the fixtures of
// services that run on one.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

#include "host_model.h"
#include "nimo/core/thread.h"

namespace intercom_test {

// The cycle counter, the firmware's vectors, DMA, the board's pins and
// resources and serial control, with the interrupts `irqs` enabled; the log
// at Debug. The blocks a service needs besides are the caller's to start.
void start_chip_hardware(std::initializer_list<unsigned> irqs);

// Starts `body` in a service thread of its own, as the start-up thread does.
void start_service(const char* name, uint32_t stack, NimoThreadCallback body);

// Polls in virtual time; false if `done` did not come true within `timeout_ms`.
bool wait_until(const std::function<bool()>& done, uint32_t timeout_ms);
// How often `text` stands in the log of the run.
size_t log_count(const std::string& text);
// Whether the device has announced `channel` to the host.
bool announced(const HostModel& host, uint8_t channel);

}  // namespace intercom_test
