// Frames the receive thread drops. A host that streams bad frames would cost a
// log line each on the slow log UART, written in the thread that serves every
// channel: the first of a run is logged, the rest only counted, with a line
// for the count once a second and when the run ends.
#include "applications/services/intercom/intercom_i.h"
#include "nimo/core/kernel.h"
#include "nimo/core/log.h"

namespace {

constexpr uint32_t kCountIntervalMs = 1000;

void log_count(IntercomRxDrops& drops) {
    if(drops.uncounted > 0) {
        NIMO_LOG_E(drops.reason->tag, "%lu more frames dropped: %s", static_cast<unsigned long>(drops.uncounted),
                   drops.reason->message);
    }
    drops.uncounted = 0;
    drops.since_tick = nimo_get_tick();
}

}  // namespace

void intercom_rx_drop(Intercom* intercom, const IntercomRxDropReason* reason) {
    IntercomRxDrops& drops = intercom->rx_drops;
    if(drops.reason != reason) {
        intercom_rx_drops_end(intercom);
        NIMO_LOG_E(reason->tag, "%s", reason->message);
        drops.reason = reason;
        drops.since_tick = nimo_get_tick();
        return;
    }
    drops.uncounted++;
    if(nimo_get_tick() - drops.since_tick >= nimo_ms_to_ticks(kCountIntervalMs)) log_count(drops);
}

void intercom_rx_drops_end(Intercom* intercom) {
    IntercomRxDrops& drops = intercom->rx_drops;
    if(drops.reason == nullptr) return;
    log_count(drops);
    drops.reason = nullptr;
}
