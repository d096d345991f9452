// Link errors: the failed state a link error ends in, and what is reported on the way.
#include "applications/services/intercom/intercom_i.h"
#include "nimo/core/kernel.h"
#include "nimo/core/log.h"

namespace {

// A link error ends in a loop that never returns: the thread that reports it stays in
// intercom_unrecoverable_error, publishing and logging the message every 5000 ms. With error
// handling disabled, the handler logs the number and returns.
constexpr uint32_t kFailedReportIntervalMs = 5000;

const char* error_message(IntercomError error) {
    switch(error) {
    case IntercomErrorSync:
        return "Externally requested sync failed";
    case IntercomErrorFraming:
        return "Corrupted frame received";
    case IntercomErrorTransmit:
        return "Other side has died";
    default:
        return "Unknown error";
    }
}

}  // namespace

void intercom_error_handler(IntercomError error, Intercom* intercom) {
    if(intercom->error_handling_disabled) {
        NIMO_LOG_E(kIntercomTag, "Intercom error in disabled state: %d", static_cast<int>(error));
        return;
    }
    // Only a framing error concerns rx_frame. The receive DMA restarts after this handler, so the
    // bytes dumped are still the rejected ones.
    if(error == IntercomErrorFraming) intercom_dump_frame(&intercom->rx_frame);
    // Must come first, as the next call never returns.
    intercom_publish_sync_state(intercom, false);
    intercom_unrecoverable_error(intercom, error_message(error));
}

void intercom_unrecoverable_error(Intercom* intercom, const char* message) {
    for(;;) {
        IntercomEvent event = {};
        event.type = IntercomEventTypeError;
        event.message = message;
        nimo_pubsub_publish(intercom->pubsub, &event);
        NIMO_LOG_E(kIntercomTag, "%s", message);
        nimo_delay_ms(kFailedReportIntervalMs);
    }
}
