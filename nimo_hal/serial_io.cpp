// Polled transmit and receive on a serial port.
#include "nimo/core/check.h"
#include "nimo/core/kernel.h"
#include "nimo_hal/serial_i.h"

namespace {

using namespace nimo_hal_serial;

// One deadline for a whole call; NimoWaitForever never passes.
class Deadline {
public:
    explicit Deadline(NimoWait timeout_ms)
        : start_(nimo_get_tick()),
          ticks_(timeout_ms == NimoWaitForever ? NimoWaitForever : nimo_ms_to_ticks(timeout_ms)) {}
    bool passed() const { return ticks_ != NimoWaitForever && nimo_get_tick() - start_ >= ticks_; }

private:
    uint32_t start_;
    uint32_t ticks_;
};

bool status(NimoHalSerialHandle* handle, uint32_t flag) {
    return (reg_read(reg(handle, uart::USR)) & flag) != 0;
}

// The deadline is looked at while waiting, so that a FIFO held full (the
// other end holding CTS) cannot keep the caller past it.
bool wait_for_room(NimoHalSerialHandle* handle, const Deadline& deadline) {
    while(!status(handle, uart::USR_TFNF)) {
        if(deadline.passed()) return false;
    }
    return true;
}

}  // namespace

extern "C" {

size_t nimo_hal_serial_tx(NimoHalSerialHandle* handle, const uint8_t* buffer, size_t size, NimoWait timeout_ms) {
    nimo_check(handle != nullptr);
    nimo_check(buffer != nullptr);
    nimo_check(size != 0);
    Deadline deadline(timeout_ms);
    size_t written = 0;
    while(written < size && wait_for_room(handle, deadline)) {
        reg_write(reg(handle, uart::THR), buffer[written]);
        written++;
    }
    return written;
}

bool nimo_hal_serial_tx_wait_complete(NimoHalSerialHandle* handle, NimoWait timeout_ms) {
    nimo_check(handle != nullptr);
    Deadline deadline(timeout_ms);
    while(!deadline.passed()) {
        if(status(handle, uart::USR_TFE)) return true;
    }
    return false;
}

bool nimo_hal_serial_rx_available(NimoHalSerialHandle* handle) {
    nimo_check(handle != nullptr);
    return status(handle, uart::USR_RFNE);
}

uint8_t nimo_hal_serial_rx(NimoHalSerialHandle* handle) {
    nimo_check(handle != nullptr);
    return static_cast<uint8_t>(reg_read(reg(handle, uart::RBR)));
}

}  // extern "C"
