// `ble serial`: one of the serial-port services as a byte stream. What the
// phone writes into Rx comes out on standard output, and each write is
// answered so that the phone's write completes; what standard input brings
// goes to the phone as Updates of Tx, one characteristic's capacity at a
// time, each waiting for the device's response before the next.
#pragma once

#include <chrono>

#include "arguments.h"
#include "ble.h"
#include "link.h"

namespace tessarin::host::tool {

struct BleSerialOptions {
    ble::Service service = ble::Service::NordicUart;
    // Once standard input has ended, how long the phone may stay quiet
    // before the stream closes.
    std::chrono::milliseconds linger = std::chrono::milliseconds(1000);
};

// Connects, synchronises and runs the stream until its input has ended and
// the phone has been quiet for the linger time, or a stop signal comes
// (blocked already by the caller, before any thread started). Returns the
// process's exit status.
int run_ble_serial(const Arguments& args, const BleSerialOptions& options);

}  // namespace tessarin::host::tool
