// lwIP's mailboxes: message queues of one pointer per element.
#include "lwip/sys.h"
#include "nimo/core/check.h"
#include "nimo/core/message_queue.h"

extern "C" {

err_t sys_mbox_new(sys_mbox_t* mbox, int size) {
    nimo_check(mbox != nullptr && size > 0);
    mbox->mbx = nimo_message_queue_alloc(static_cast<uint32_t>(size), sizeof(void*));
    return ERR_OK;
}

void sys_mbox_post(sys_mbox_t* mbox, void* msg) {
    nimo_check(mbox != nullptr);
    nimo_check(nimo_message_queue_put(mbox->mbx, &msg, NimoWaitForever) == NimoStatusOk);
}

err_t sys_mbox_trypost(sys_mbox_t* mbox, void* msg) {
    nimo_check(mbox != nullptr);
    return nimo_message_queue_put(mbox->mbx, &msg, 0) == NimoStatusOk ? ERR_OK : ERR_MEM;
}

// A queue put without waiting is the one an interrupt may make.
err_t sys_mbox_trypost_fromisr(sys_mbox_t* mbox, void* msg) {
    return sys_mbox_trypost(mbox, msg);
}

// lwIP's timeout 0 means no limit; the time waited is not measured.
u32_t sys_arch_mbox_fetch(sys_mbox_t* mbox, void** msg, u32_t timeout_ms) {
    nimo_check(mbox != nullptr);
    void* slot = nullptr;
    void** out = msg != nullptr ? msg : &slot;
    if(timeout_ms == 0) {
        nimo_check(nimo_message_queue_get(mbox->mbx, out, NimoWaitForever) == NimoStatusOk);
        return 1;
    }
    NimoStatus status = nimo_message_queue_get(mbox->mbx, out, timeout_ms);
    if(status == NimoStatusErrorTimeout) {
        *out = nullptr;
        return SYS_ARCH_TIMEOUT;
    }
    if(status != NimoStatusOk) nimo_crash("sys_arch_mbox_fetch: unexpected error");
    return 1;
}

}  // extern "C"
