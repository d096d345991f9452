// The reaper: deletes the kernel task of every thread whose body has ended,
// so that no thread ever has to delete itself.
#include "nimo/core/check.h"
#include "nimo/core/message_queue.h"
#include "thread_i.h"

extern "C" {

NimoMessageQueue* nimo_thread_scrub_message_queue;

void nimo_thread_init(void) {
    nimo_thread_scrub_message_queue = nimo_message_queue_alloc(8, sizeof(NimoThread*));
}

void nimo_thread_scrub(void) {
    for(;;) {
        NimoThread* thread = nullptr;
        nimo_check(nimo_message_queue_get(nimo_thread_scrub_message_queue, &thread, NimoWaitForever) ==
                   NimoStatusOk);
        auto task = reinterpret_cast<TaskHandle_t>(thread);
        vTaskDelete(task);
        nimo_check(pvTaskGetThreadLocalStoragePointer(task, kNimoThreadTlsSlot) == thread);
        vTaskSetThreadLocalStoragePointer(task, kNimoThreadTlsSlot, nullptr);
        nimo_thread_set_state(thread, NimoThreadStateStopped);
    }
}

}  // extern "C"
