// lwIP's light-weight protection: one recursive mutex, so that sections nest
// within a thread and never mask interrupts.
#include "lwip/sys.h"
#include "nimo/core/check.h"
#include "nimo/core/mutex.h"

namespace {

NimoMutex* lwip_protect_mutex;

}  // namespace

extern "C" {

void sys_init(void) {
    nimo_check(lwip_protect_mutex == nullptr);
    lwip_protect_mutex = nimo_mutex_alloc(NimoMutexTypeRecursive);
}

sys_prot_t sys_arch_protect(void) {
    nimo_check(nimo_mutex_acquire(lwip_protect_mutex, NimoWaitForever) == NimoStatusOk);
    return 1;
}

void sys_arch_unprotect(sys_prot_t) {
    nimo_check(nimo_mutex_release(lwip_protect_mutex) == NimoStatusOk);
}

}  // extern "C"
