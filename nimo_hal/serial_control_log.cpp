// The log's hand-over between serial ports.
#include "nimo_hal/serial_control_i.h"

namespace {

// Called with the log's lock held; transmits everything before returning.
void log_tx(const uint8_t* data, size_t size, void* context) {
    if(size == 0) return;
    nimo_hal_serial_tx(static_cast<NimoHalSerialHandle*>(context), data, size, NimoWaitForever);
}

}  // namespace

namespace nimo_hal_serial_control {

void attach_log(NimoHalSerialControl* control, NimoHalSerialHandle* handle) {
    if(control->log_serial != nullptr) {
        nimo_log_remove_handler(control->log_handler);
        nimo_hal_serial_deinit(control->log_serial);
        control->log_serial = nullptr;
    }
    if(handle == nullptr) return;
    control->log_serial = handle;
    nimo_hal_serial_init(handle, control->log_config_serial_baud_rate);
    control->log_handler = NimoLogHandler{log_tx, handle};
    nimo_log_add_handler(control->log_handler);
}

}  // namespace nimo_hal_serial_control
