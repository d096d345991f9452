// Starts the IP stack: lwIP's thread "LwipWorker", then the record "network".
#include "applications/services/network/network.h"

#include "lwip/tcpip.h"
#include "nimo/core/check.h"
#include "nimo/core/record.h"
#include "nimo/core/semaphore.h"

namespace {

// In the new LwipWorker thread, once lwIP is set up.
void network_tcpip_init_done_callback(void* arg) {
    nimo_assert(arg);
    nimo_check(nimo_semaphore_release(static_cast<NimoSemaphore*>(arg)) == NimoStatusOk);
}

}  // namespace

extern "C" {

void network_on_system_start(void) {
    NimoSemaphore* started = nimo_semaphore_alloc(1, 0);
    tcpip_init(network_tcpip_init_done_callback, started);
    nimo_check(nimo_semaphore_acquire(started, NimoWaitForever) == NimoStatusOk);
    nimo_semaphore_free(started);
    nimo_record_create(NETWORK_RECORD, nullptr);
}

void network_init_current_thread(Network*) {}

}  // extern "C"
